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

#include "morphology/element_runs.hpp"
#include "image/image_matrix.hpp"

namespace grey {

// The values of a tile's two tables at most, unless a tile of 16 x 16
// needs more. On 4096 x 4096 on 15 CPUs, 2^20 took about three quarters of
// the time of tiles of 192 x 192 at disk:25, disk:100 and line:201,30; 2^17
// and 2^19 were slower at disk:100 on one thread.
constexpr long tile_budget = 1L << 20;

void erosion_by_runs(long nx, long ny, const element_runs& runs, image_matrix<float> from, image_matrix<float> to);
void dilation_by_runs(long nx, long ny, const element_runs& runs, image_matrix<float> from, image_matrix<float> to);

}  // namespace grey
