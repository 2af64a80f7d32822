// The sums behind the mean and the variance that analyse prints.
#pragma once

#include "image/image_matrix.hpp"

namespace grey {

// The sum over the pixels of u of (u[i][j] - average)^2, each difference and
// square formed in double, each square added to the running sum in the order
// the image is held (column after column, each from row 1 down), with one
// rounding per addition: bit for bit the loop written one addition after
// the other. On one thread, or on a small image, it is that loop; otherwise
// most of the work is shared out over the run's threads in a form that
// provably gives the same bits, and the loop serves the stretches where that
// form cannot show it. Changes nothing in u, allocates nothing.
double squares_in_order(image_matrix<float> u, long nx, long ny, float average);

// The sum of the pixels of u, each added in double to the running sum in the
// order the image is held, bit for bit the loop one addition after the
// other, shared out in the same way. `none_negative` says that no pixel is
// below 0 (NaN may be among them), which spares the work that a falling sum
// needs.
double sum_in_order(image_matrix<float> u, long nx, long ny, bool none_negative = false);

}  // namespace grey
