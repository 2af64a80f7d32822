// The benchmark image: a real photograph (samples/camera.pgm, 512 x 512)
// repeated across the whole nx x ny image, so that the kernels see the grey
// values of a photograph rather than noise, at any size.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/image_matrix.hpp"
#include "image/pgm.hpp"

namespace grey {

inline image_matrix<float> tiled_sample(long nx, long ny) {
    const std::string name = std::string(GREY_SAMPLES_DIR) + "/camera.pgm";
    image_matrix<float> tile = nullptr;
    long tx = 0, ty = 0, maxval = 0;
    std::string why;
    if (!read_pgm(name, &tile, &tx, &ty, &maxval, &why)) {
        std::fprintf(stderr, "cannot read %s: %s\n", name.c_str(), why.c_str());
        std::exit(2);
    }
    image_matrix<float> u = nullptr;
    alloc_matrix(&u, nx + 2, ny + 2);
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j) u[i][j] = tile[1 + (i - 1) % tx][1 + (j - 1) % ty];
    disalloc_matrix(tile, tx + 2, ty + 2);
    return u;
}

// The side of the square image the benchmarks take: 4096 unless the
// environment variable GREY_BENCH_SIZE gives another.
inline long bench_size() {
    const char* text = std::getenv("GREY_BENCH_SIZE");
    long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? n : 4096;
}

// That image, made once per process and kept to its end.
inline image_matrix<float> bench_image() {
    static image_matrix<float> u = tiled_sample(bench_size(), bench_size());
    return u;
}

}  // namespace grey
