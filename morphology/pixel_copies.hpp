// Copies of the pixels of one matrix into others of the same size, shared
// out by columns over the run's threads (shared_work.hpp); the borders are
// left alone. A copy into a new matrix is also its first touch, so its pages
// are faulted in in parallel.
#pragma once

#include "image/image_matrix.hpp"
#include "threads/shared_work.hpp"

namespace grey {

// to = from, pixel for pixel.
void copy_pixels(long nx, long ny, image_matrix<float> from, image_matrix<float> to);

// u[i][j] = pixel(i, j) for every pixel, column by column: each pixel is
// computed alone, the same way, whoever computes it.
template <typename Pixel>
void set_pixels(long nx, long ny, image_matrix<float> u, Pixel pixel) {
    share_items(nx, ny, [&](long first, long last) {
        for (long i = first + 1; i <= last; ++i)
            for (long j = 1; j <= ny; ++j) u[i][j] = pixel(i, j);
    });
}

}  // namespace grey
