// first_touch_faults [SIDES...]: the page faults that the first touch of a
// large matrix of doubles takes, as gorsel and tavin hold an image of SIDE x
// SIDE pixels with its border (default 4096, and 16384 beyond 2^31 bytes).
// Where the kernel offers huge pages on request, the storage routines
// prepare the matrix's range for them, and a few faults per 2 MiB stand for
// the 512 of 4 KiB pages; how few depends on the transparent huge page mode
// (printed first) and on the huge pages free at the moment, so the count is
// shown here, never asserted by a test. Each matrix needs its size in free
// memory: 134 MiB for 4096, 2.2 GB for 16384.
#include <sys/resource.h>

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
    std::printf("%10s %12s %10s %14s\n", "side", "MiB", "faults", "4 KiB pages");
    for (long side : sides) {
        if (side < 1) {
            std::fprintf(stderr, "first_touch_faults: a side must be a positive number\n");
            return 2;
        }
        const long ncols = side + 2, nrows = side + 2;
        const double bytes = static_cast<double>(ncols) * static_cast<double>(nrows) * sizeof(double);
        grey::image_matrix<double> u = nullptr;
        grey::alloc_matrix(&u, ncols, nrows);
        const long before = faults_so_far();
        for (long i = 0; i < ncols; ++i)
            for (long j = 0; j < nrows; ++j) u[i][j] = 1;
        const long faults = faults_so_far() - before;
        std::printf("%10ld %12.0f %10ld %14.0f\n", side, bytes / (1 << 20), faults, bytes / 4096);
        grey::disalloc_matrix(u, ncols, nrows);
    }
    return 0;
}
