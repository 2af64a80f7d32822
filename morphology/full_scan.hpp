// Erosion and dilation the plain way: every line mirrored into a help vector,
// every window of 2m+1 values scanned in full, rows first, then columns.
// Its cost grows with m; it is kept as the reference that faster forms of the
// same operators are held against.
#pragma once

#include "image/image_matrix.hpp"

namespace grey {

void erosion_full_scan(long nx, long ny, long m, image_matrix<float> u);
void dilation_full_scan(long nx, long ny, long m, image_matrix<float> u);

}  // namespace grey
