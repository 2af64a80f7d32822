// Copies of the pixels of one matrix into others of the same size, shared
// out by columns over the run's threads (shared_work.hpp); the borders are
// left alone. A copy into a new matrix is also its first touch, so its pages
// are faulted in in parallel.
#pragma once

#include "image_matrix.hpp"

namespace grey {

// to = from, pixel for pixel.
void copy_pixels(long nx, long ny, image_matrix<float> from, image_matrix<float> to);

}  // namespace grey
