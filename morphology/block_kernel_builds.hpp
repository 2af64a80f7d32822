// The two builds of the blockwise schedule's kernels, AVX2 and vectors of
// four: both the same source (block_schedule.hpp), giving the same bits.
// Included only by the files that make the instances of kernels_for.
#pragma once

#include "morphology/block_kernels.hpp"
#include "threads/cpu_features.hpp"

namespace grey::blockwise {

namespace {

// The portable build: vectors of four, which every vector unit has (SSE2 is
// part of x86-64, NEON of AArch64).
template <typename Order, typename M>
void filter_image_portable(long nx, long ny, M m, image_matrix<float> u, long in_step_limit) {
    blockwise::filter_image<blockwise::vectors<Order, 4>>(nx, ny, m, u, in_step_limit);
}

template <typename Order, typename M>
void filter_alone_portable(long nx, long ny, M m, image_matrix<float> u, long in_step_limit, float* scratch) {
    blockwise::filter_image_in<blockwise::vectors<Order, 4>>(nx, ny, m, u, in_step_limit, scratch);
}

template <typename Order>
void filter_strips_portable(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, long first,
                            long last, float* ring) {
    blockwise::filter_strips<blockwise::vectors<Order, 4>>(nx, ny, s, u, first, last, ring);
}

template <typename Order>
void filter_bundles_portable(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, long first,
                             long last, float* line) {
    blockwise::filter_bundles<blockwise::vectors<Order, 4>>(nx, ny, s, u, first, last, line);
}

template <typename Order>
void filter_band_portable(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, float* scratch,
                          long first_block, long last_block, image_matrix<float> source, const float* const* halo) {
    blockwise::filter_band_in_step<blockwise::vectors<Order, 4>>(nx, ny, s, u, scratch, first_block, last_block, source,
                                                                 halo);
}

#if defined(GREY_WIDEST_VECTORS)
// The same source once more for processors with AVX2, in vectors of eight,
// chosen at run time; measured at about a quarter less time per erosion.
// Everything it calls is inlined into it, so all of it is built for AVX2.
template <typename Order, typename M>
__attribute__((target("avx2"), flatten)) void filter_image_avx2(long nx, long ny, M m, image_matrix<float> u,
                                                                  long in_step_limit) {
    blockwise::filter_image<blockwise::vectors<Order, 8>>(nx, ny, m, u, in_step_limit);
}

template <typename Order, typename M>
__attribute__((target("avx2"), flatten)) void filter_alone_avx2(long nx, long ny, M m, image_matrix<float> u,
                                                                  long in_step_limit, float* scratch) {
    blockwise::filter_image_in<blockwise::vectors<Order, 8>>(nx, ny, m, u, in_step_limit, scratch);
}

template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_strips_avx2(long nx, long ny, const blockwise::schedule& s,
                                                                   image_matrix<float> u, long first, long last,
                                                                   float* ring) {
    blockwise::filter_strips<blockwise::vectors<Order, 8>>(nx, ny, s, u, first, last, ring);
}

template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_bundles_avx2(long nx, long ny, const blockwise::schedule& s,
                                                                    image_matrix<float> u, long first, long last,
                                                                    float* line) {
    blockwise::filter_bundles<blockwise::vectors<Order, 8>>(nx, ny, s, u, first, last, line);
}

template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_band_avx2(long nx, long ny, const blockwise::schedule& s,
                                                                 image_matrix<float> u, float* scratch,
                                                                 long first_block, long last_block,
                                                                 image_matrix<float> source,
                                                                 const float* const* halo) {
    blockwise::filter_band_in_step<blockwise::vectors<Order, 8>>(nx, ny, s, u, scratch, first_block, last_block, source,
                                                                 halo);
}
#endif

}  // namespace

template <typename Order, typename M>
pass_kernels<M> kernels_for(blockwise_options options) {
#if defined(GREY_WIDEST_VECTORS)
    if (widest_vectors_run(options.widest_vectors))
        return {filter_strips_avx2<Order>, filter_bundles_avx2<Order>, filter_alone_avx2<Order, M>,
                filter_band_avx2<Order>, filter_image_avx2<Order, M>};
#endif
    (void)options;
    return {filter_strips_portable<Order>, filter_bundles_portable<Order>, filter_alone_portable<Order, M>,
            filter_band_portable<Order>, filter_image_portable<Order, M>};
}

}  // namespace grey::blockwise
