// Erosion and dilation by a union of runs (element_runs.hpp), tile by tile.
//
// For each tile of the output, the pixels it reaches are loaded once, the
// pixels beyond the image as the value that never wins (+inf for the minimum,
// -inf for the maximum), which is the same as clipping the element to the
// image. Then, for the run lengths in ascending order, the table of extremes
// over L consecutive pixels along the runs is made from the one before,
// T_L(p) = T_P(p) combined with T_P(p + L - P) for P < L <= 2P, and every run
// of length L combines T_L at its first pixel into the tile's result. The
// cost a pixel is one comparison a run and one a table, whatever the runs'
// lengths; each table is made only where a later one or a run reads it.
//
// Every tile is computed alone, the same way, whichever thread takes it, so
// the bytes do not depend on the thread count. Scratch: one request of the
// storage routines for the calling thread's tables, first; each worker's
// from the heap, and where that cannot be had every tile runs on the
// calling thread.
//
// Promise: to = the extreme over the runs' pixels, clipped to the image, of
// from (ordered values, no NaN; of equal values any may stand, so also no
// -0.0 beside +0.0). from and to are different matrices of nx x ny.
#pragma once

#include "element_runs.hpp"
#include "image_matrix.hpp"

namespace grey {

// The side of a tile at least, and at least twice the reach of its tables
// in each direction, so that the cells loaded around a tile stay a fraction
// of it; small enough that a tile's two tables stay in a core's own cache.
// Measured on 2048 x 2048 at disk:25, one thread: 96 took 1.5 x, 256 1.06 x
// the time of 192.
constexpr long least_tile_side = 192;

void erosion_by_runs(long nx, long ny, const element_runs& runs, image_matrix<float> from, image_matrix<float> to);
void dilation_by_runs(long nx, long ny, const element_runs& runs, image_matrix<float> from, image_matrix<float> to);

}  // namespace grey
