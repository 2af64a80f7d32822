// The grey-value look-up tables of tavin and how they are applied.
//
// An image's grey values run from 0 to its maximum value maxval (1 ... 65535,
// as the reader gives it). A grey_table is a vector of maxval + 1 double grey
// values made by the caller with alloc_vector(&table, maxval + 1) and released
// with disalloc_vector(table, maxval + 1). Entry k is the new value of every
// pixel whose grey value, truncated toward zero, is k. Entries are not
// rounded and not limited to 0..maxval: they may be fractional, negative,
// above maxval or infinite, and become samples by the wrapping conversion
// (byte_policy.hpp), once per entry, in table_samples.
//
// tavin holds the image as its samples (std::uint16_t, 0 ... maxval as read),
// two bytes a pixel at every depth; the builders and the look-up take double
// grey values as well, with which the tests pin each entry on values that no
// reader gives (fractions, NaN, values outside 0 ... maxval).
//
// The builders read the interior of u (never its border) and change nothing
// in it. They fill entries 0 ... maxval and no other; the per-thread
// histograms of hist_equal are their only storage, and where none is to be
// had the counting runs on the calling thread without it. At maxval 255 every
// entry is the one that the table of 256 entries has always held
// (grey_tables_test pins each builder against its formula at every depth,
// and the equalization at 255 against the walk over 256 double counts).
#pragma once

#include <cstdint>

#include "image/image_matrix.hpp"

namespace grey {

using grey_table = double*;

// The straight line taking the smallest grey value of u to a and the largest
// to b, continued unlimited beyond them:
//     table[k] = k * slope + offset,  slope = (a - b) / (min - max),
//     offset = a - min * slope,
// with slope, offset and each entry in long double until the entry is
// stored. The smallest value is taken no higher than maxval and the largest
// no lower than 0, so an image without pixels gives the line from b at 0 to
// a at maxval. An image of one grey value has no line through it: every
// entry is then a.
template <typename T>
void rescale(image_matrix<T> u, long nx, long ny, long maxval, double a, double b, grey_table table);

// table[i] = pow(i / maxval, 1 / gamma) * maxval, the quotient and the
// exponent each rounded to double once; where the exponent is 1, table[i] = i
// exactly at every depth. gamma 0 and negative gamma follow IEEE arithmetic:
// exponent +infinity, or a negative exponent.
void gamma_correct(double gamma, long maxval, grey_table table);

// The histogram-equalization map of u onto L = maxval + 1 levels: with S(b)
// the pixels whose truncated grey value is at most b and N = nx * ny,
//     table[b] = max(1, ceil(L * S(b) / N)) - 1,
// computed in whole numbers, so exact at every depth; 0 everywhere for an
// image without pixels. Each bin goes to the first level whose even share of
// the pixels reaches its cumulative count. Never decreasing; the brightest
// occupied bin and all above it get maxval. Pixels whose truncated grey value
// lies outside 0..maxval fall into no bin (but are among the N).
template <typename T>
void hist_equal(image_matrix<T> u, long nx, long ny, long maxval, grey_table table);

// The samples of the table: samples[k] = wrapping_conversion::to_sample(
// table[k], maxval) for k = 0 ... maxval, each in 0 ... maxval. A pixel
// looked up in them becomes the sample its entry is written as.
void table_samples(const double* table, long maxval, std::uint16_t* samples);

// Replaces every pixel of u by the table entry of its grey value truncated
// toward zero: a double table for double grey values, the table's samples
// for samples. A pixel without an entry (truncation outside 0..maxval, or
// not a number) is left as it is.
template <typename T>
void apply_table(image_matrix<T> u, long nx, long ny, long maxval, const T* table);

}  // namespace grey
