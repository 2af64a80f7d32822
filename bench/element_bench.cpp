// Erosion by each structuring element named on the command line, on the
// benchmark image (4096 x 4096 unless GREY_BENCH_SIZE says otherwise), on
// every thread the run may use. The elements are timed in turn, round after
// round, so that the load of a shared machine falls on all of them alike;
// each line gives the median and its ratio to the first element's median.
//   element_bench [-r ROUNDS] ELEMENT...     e.g. element_bench square:25 disk:25
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/image_matrix.hpp"
#include "morphology/operators.hpp"
#include "morphology/pixel_copies.hpp"
#include "morphology/structuring_element.hpp"
#include "bench/tiled_sample.hpp"

using namespace grey;

int main(int argc, char** argv) {
    long rounds = 7;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
        rounds = std::max(1L, std::atol(argv[2]));
        first = 3;
    }
    std::vector<structuring_element> elements;
    for (int k = first; k < argc; ++k) {
        structuring_element e;
        if (const char* problem = parse_element(argv[k], &e)) {
            std::fprintf(stderr, "element_bench: %s %s\n", argv[k], problem);
            return 2;
        }
        elements.push_back(e);
    }
    if (elements.empty()) {
        std::fprintf(stderr, "usage: element_bench [-r ROUNDS] ELEMENT...\n");
        return 2;
    }
    const long n = bench_size();
    image_matrix<float> source = bench_image();
    image_matrix<float> work = nullptr;
    alloc_matrix(&work, n + 2, n + 2);
    std::vector<std::vector<double>> seconds(elements.size());
    for (long r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < elements.size(); ++k) {
            copy_pixels(n, n, source, work);
            const auto start = std::chrono::steady_clock::now();
            erosion(n, n, elements[k], work);
            seconds[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    std::vector<double> medians;
    for (auto& s : seconds) {
        std::sort(s.begin(), s.end());
        medians.push_back(s[s.size() / 2]);
    }
    std::printf("%ld x %ld, %ld rounds\n", n, n, rounds);
    for (std::size_t k = 0; k < elements.size(); ++k)
        std::printf("%-20s %9.4f s  %6.2f x\n", argv[first + static_cast<int>(k)], medians[k], medians[k] / medians[0]);
    disalloc_matrix(work, n + 2, n + 2);
    return 0;
}
