// Erosion and dilation at a cost per pixel that does not depend on m.
//
// Each line is cut into blocks of w = 2m+1 positions. Within every block the
// running extreme is kept once from its left end (prefix) and once from its
// right end (suffix); a window of w positions that starts inside block c ends
// inside block c + 1, so its extreme is the suffix at its start combined with
// the prefix at its end: three comparisons per pixel and pass, whatever m is.
//
// Same meaning as erosion_full_scan / dilation_full_scan (full_scan.hpp): a
// pass along the rows, then a pass along the columns over its results. When
// whole columns are kept in step (blockwise_options), a column goes through
// the second pass as soon as the first pass has finished it, rather than
// after the last column; it is the same column of values either way.
#pragma once

#include "image_matrix.hpp"

namespace grey {

// How the blockwise form may run; the results are the same either way, and
// the tests hold every choice against the full scan.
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

void erosion_blockwise(long nx, long ny, long m, image_matrix<float> u, blockwise_options options = {});
void dilation_blockwise(long nx, long ny, long m, image_matrix<float> u, blockwise_options options = {});

}  // namespace grey
