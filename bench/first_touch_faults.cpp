// first_touch_faults [SIDES...]: what the first touch of a large matrix of
// doubles costs, as gorsel and tavin hold an image of SIDE x SIDE pixels with
// its border (default 4096, and 16384 beyond 2^31 bytes): the seconds of
// alloc_matrix, which faults the prepared range in on the run's threads
// (GREY_THREADS sets them), of filling every element after it, the system
// time of both, and the page faults the fill still takes. Where the kernel
// offers huge pages on request, a few faults per 2 MiB stand for the 512 of
// 4 KiB pages; how few depends on the transparent huge page mode (printed
// first) and on the huge pages free at the moment, so the count is shown
// here, never asserted by a test.
// The cost of fresh memory depends on where the system had it from: on a
// guest that hands free memory back to its host, pages freed a few seconds
// ago come back dear and pages just released by another process cheap. Run
// it after a pause and again at once to see both. Each matrix needs its size
// in free memory: 134 MiB for 4096, 2.2 GB for 16384.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/image_matrix.hpp"

namespace {

long faults_so_far() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double system_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string huge_page_mode() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.empty() ? "unknown" : modes;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sides;
    for (int k = 1; k < argc; ++k) sides.push_back(std::strtol(argv[k], nullptr, 10));
    if (sides.empty()) sides = {4096, 16384};
    std::printf("transparent huge pages: %s\n", huge_page_mode().c_str());
    std::printf("%10s %10s %10s %10s %10s %10s %12s\n", "side", "MiB", "alloc s", "fill s", "system s", "faults",
                "4 KiB pages");
    for (long side : sides) {
        if (side < 1) {
            std::fprintf(stderr, "first_touch_faults: a side must be a positive number\n");
            return 2;
        }
        const long ncols = side + 2, nrows = side + 2;
        const double bytes = static_cast<double>(ncols) * static_cast<double>(nrows) * sizeof(double);
        const double system_before = system_seconds();
        const auto start = std::chrono::steady_clock::now();
        grey::image_matrix<double> u = nullptr;
        grey::alloc_matrix(&u, ncols, nrows);
        const double alloc = seconds_since(start);
        const long before = faults_so_far();
        const auto filling = std::chrono::steady_clock::now();
        for (long i = 0; i < ncols; ++i)
            for (long j = 0; j < nrows; ++j) u[i][j] = 1;
        const double fill = seconds_since(filling);
        const long faults = faults_so_far() - before;
        std::printf("%10ld %10.0f %10.3f %10.3f %10.3f %10ld %12.0f\n", side, bytes / (1 << 20), alloc, fill,
                    system_seconds() - system_before, faults, bytes / 4096);
        grey::disalloc_matrix(u, ncols, nrows);
    }
    return 0;
}
