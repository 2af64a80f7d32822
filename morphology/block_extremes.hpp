// Erosion and dilation at a cost per pixel that does not depend on m: the
// block-wise prefix and suffix extremes of van Herk and of Gil and Werman
// (the recurrence: block_recurrence.hpp; its schedule: block_schedule.hpp;
// AVX2 or portable: block_dispatch.cpp).
//
// Promise: u afterwards is, bit for bit, what erosion_full_scan or
// dilation_full_scan (full_scan.hpp) leaves: the extreme over the square
// clipped to the image, a pass along the rows, then a pass along the columns
// over its results. Any m >= 0 is served; once m reaches n - 1 along a line of
// n pixels every window holds the whole line, so m is cut there.
//
// Preconditions of that promise (they hold for every image read from a file):
// - no NaN among the grey values: the order of comparisons differs from the
//   full scan's, and a NaN wins or loses depending on it;
// - no -0.0 beside +0.0 in one window: they compare equal, so which one
//   stands in the result depends on the order of comparisons too. Whole grey
//   values are never -0.0. Any other equal floats have the same bits.
// The extreme of a set of ordered floats is one of its members and does not
// depend on the order in which they are compared; this form pads the lines
// with the value that never wins (+inf for the minimum, -inf for the maximum)
// instead of mirroring them, and the full scan's mirrored values all stand
// in the clipped window too, so both take the extreme of the same set.
//
// Scratch: one request of at most 4 (nx + ny + 2) grey values for each of
// the 16 lanes of a bundle, 64 (nx + ny + 2) in all, whatever m is; given
// back before return.
#pragma once

#include "image/image_matrix.hpp"
#include "morphology/extreme_order.hpp"

namespace grey {

// The half-sizes of a rectangle of (2x+1) columns by (2y+1) rows: the pass
// along x takes windows of 2x+1, the pass along y windows of 2y+1. The
// square's m is the same as {m, m}, through code of its own.
struct half_sizes {
    long x, y;
};

// How the blockwise form may run; the results are the same either way, and
// the tests hold every choice against the clipped square.
struct blockwise_options {
    // Scratch, in grey values, up to which the pass along x keeps whole
    // columns in step and hands them straight to the pass along y, so that
    // the image crosses the memory bus once each way. 1 MiB, what a core's
    // own cache holds: a larger ring lives in the cache that all cores share,
    // and on a busy machine that costs more than the second pass it saves
    // (on 4096 x 4096 measured up to 1.6 x slower at m = 60 than strips).
    // Above it the two passes run one after the other over strips of rows.
    long in_step_limit = 1L << 18;
    // Whether the widest vectors of the processor may be used (AVX2, where
    // there is one); otherwise vectors of four, which every vector unit has.
    bool widest_vectors = true;
};

// to = the erosion (Order = smaller) or the dilation (larger) of from, by the
// square of half-size m (a long) or the rectangle of half_sizes m, each pass
// with its own half-size; from is to for in place. From another matrix, from
// is left unchanged: the same values and the same storage request as copying
// its pixels into to and filtering to in place. Where the work is shared out
// in bands of whole columns in step, the first pass reads from as it goes:
// one pass over the image fewer. Built in block_dispatch.cpp for both orders
// and both kinds of m.
template <typename Order, typename M>
void filter_blockwise(long nx, long ny, M m, image_matrix<float> from, image_matrix<float> to,
                      blockwise_options options = {});

}  // namespace grey
