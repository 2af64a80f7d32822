// make_test_image NX NY FILE: writes the benchmark image (tiled_sample.hpp)
// as a binary PGM file, for the whole-process comparison.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/byte_policy.hpp"
#include "image/pgm.hpp"
#include "bench/tiled_sample.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_test_image NX NY FILE\n");
        return 2;
    }
    const long nx = std::atol(argv[1]), ny = std::atol(argv[2]);
    if (nx < 1 || ny < 1) {
        std::fprintf(stderr, "make_test_image: sizes must be 1 or more\n");
        return 2;
    }
    grey::image_matrix<float> u = grey::tiled_sample(nx, ny);
    std::string why;
    bool written = grey::write_pgm<float, grey::clamping_conversion>(argv[3], {"# camera.pgm tiled\n"}, u, nx, ny, 255, &why);
    grey::disalloc_matrix(u, nx + 2, ny + 2);
    if (!written) {
        std::fprintf(stderr, "make_test_image: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
