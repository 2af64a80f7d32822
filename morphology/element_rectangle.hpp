// Erosion and dilation by a rectangle whose window along the rows is too
// wide for whole columns to stay in step (block_schedule.hpp), and whose
// window along the columns is short: both passes in one sweep down the
// image, so that each pixel crosses the memory bus once each way.
//
// The image is cut into strips of rows. The pass along x runs over a strip
// with the blockwise recurrence (block_recurrence.hpp) in a ring of two
// blocks of columns, and each column it finishes goes at once through the
// pass along y, whose window reaches half_y rows above and below the strip:
// the results of the pass along x for the last 2 half_y rows of the strip
// before are kept for every column (the carry), so no row is read twice.
// With threads, each takes a band of whole strips; in place, the rows within
// half_y of a band's edge are copied before any band starts, and both bands
// beside that edge read them from the copy.
//
// Promise: to = the extreme over the rectangle, clipped to the image, of
// from (ordered values, no NaN, no -0.0 beside +0.0: of equal values any may
// stand); from may be to. The same set of pixels, so the same bits, as the
// blockwise form gives, at every thread count.
#pragma once

#include "morphology/block_extremes.hpp"
#include "image/image_matrix.hpp"

namespace grey {

// The longest window along y, in rows above (and below) a pixel, that the
// sweep takes; a taller one costs more in the pass along y than the second
// crossing of the image that the sweep saves.
constexpr long sweep_most_half_y = 8;

// Whether the sweep takes this rectangle on an image of nx x ny: each pass
// has a window once cut to the image (without one along y the strips of the
// blockwise form cross the bus once already), the one along x too wide for
// whole columns to stay in step (which also cross it once, and are faster
// where they can), the one along y at most sweep_most_half_y.
bool sweep_takes(long nx, long ny, half_sizes m);

// From now on, with `every`, the sweep also takes the rectangles whose
// columns would stay in step, so that the tests reach it on small images.
// false unless a test sets it. Not for the programs.
void set_sweep_everywhere(bool every);

// to = the erosion (dilation) of from by the rectangle; false, having done
// nothing, where sweep_takes is false.
bool erosion_in_sweep(long nx, long ny, half_sizes m, image_matrix<float> from, image_matrix<float> to);
bool dilation_in_sweep(long nx, long ny, half_sizes m, image_matrix<float> from, image_matrix<float> to);

}  // namespace grey
