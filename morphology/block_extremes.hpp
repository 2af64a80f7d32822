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

// Scratch, in grey values, up to which the pass along x keeps whole columns
// in step and hands them straight to the pass along y (1 MiB, about what a
// core keeps close at hand). Above it the two passes run one after the other
// over strips of rows; the results are the same either way.
constexpr long in_step_limit_default = 1L << 18;

void erosion_blockwise(long nx, long ny, long m, image_matrix<float> u, long in_step_limit = in_step_limit_default);
void dilation_blockwise(long nx, long ny, long m, image_matrix<float> u, long in_step_limit = in_step_limit_default);

}  // namespace grey
