// The grey-value look-up tables of tavin and how they are applied.
//
// A grey_table is a vector of 256 double grey values made by the caller with
// alloc_vector(&table, 256) and released with disalloc_vector(table, 256).
// Entry k is the new value of every pixel whose grey value, truncated toward
// zero, is k. Entries are not rounded and not limited to 0..255: they may be
// fractional, negative, above 255 or infinite, and become bytes only when the
// image is written (wrapping_conversion).
//
// The builders read the interior of u (never its border), change nothing in
// it, request no storage and fill all 256 entries of the table.
#pragma once

#include "image_matrix.hpp"

namespace grey {

using grey_table = double*;

// The straight line taking the smallest grey value of u to a and the largest
// to b, continued unlimited beyond them. The smallest value is taken no higher
// than 255 and the largest no lower than 0, so an image without pixels gives
// the line from b at 0 to a at 255. An image of one grey value has no line
// through it: every entry is then a.
void rescale(image_matrix<double> u, long nx, long ny, double a, double b, grey_table table);

// 255 * (k / 255) raised to the power 1 / gamma. gamma 0 and negative gamma
// follow IEEE arithmetic: exponent +infinity, or a negative exponent.
void gamma_correct(double gamma, grey_table table);

// The histogram-equalization map of u: 255 levels shared out evenly over the
// pixels, each bin of the histogram going to the first level whose share
// reaches the cumulative count up to that bin. Never decreasing; the
// brightest occupied bin and all above it get 255. Pixels whose truncated
// grey value lies outside 0..255 fall into no bin.
void hist_equal(image_matrix<double> u, long nx, long ny, grey_table table);

// Replaces every pixel of u by the table entry of its grey value truncated
// toward zero. A pixel without an entry (truncation outside 0..255, or not a
// number) is left as it is.
void apply_table(image_matrix<double> u, long nx, long ny, const double* table);

}  // namespace grey
