// Erosion and dilation at a cost per pixel that does not depend on m.
//
// Each line is cut into blocks of w = 2m+1 positions. Within every block the
// running extreme is kept once from its left end (prefix) and once from its
// right end (suffix); a window of w positions that starts inside block c ends
// inside block c + 1, so its extreme is the suffix at its start combined with
// the prefix at its end: three comparisons per pixel and pass, whatever m is.
//
// Same meaning as erosion_full_scan / dilation_full_scan (full_scan.hpp), and
// the same passes in the same order: all rows, then all columns.
#pragma once

#include "image_matrix.hpp"

namespace grey {

void erosion_blockwise(long nx, long ny, long m, image_matrix<float> u);
void dilation_blockwise(long nx, long ny, long m, image_matrix<float> u);

}  // namespace grey
