// The statistics gorsel prints of its result.
#pragma once

#include "image/image_matrix.hpp"

namespace grey {

// Minimum, maximum, mean and population variance (divisor nx * ny) of the
// pixels of u. The sums are held in double and rounded to single precision
// once each. An image without pixels gives 0 for all four.
void analyse(image_matrix<float> u, long nx, long ny, float* min, float* max, float* mean, float* variance);

}  // namespace grey
