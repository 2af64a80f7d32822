// Which build of the blockwise schedule runs: AVX2 where the processor has
// it, vectors of four everywhere else. Both are the same source
// (block_schedule.hpp) and give the same bits.
#include "block_extremes.hpp"
#include "block_schedule.hpp"
#include "extreme_order.hpp"

namespace grey {

namespace {

// The portable build: vectors of four, which every vector unit has (SSE2 is
// part of x86-64, NEON of AArch64).
template <typename Order>
void filter_image_portable(long nx, long ny, long m, image_matrix<float> u, long in_step_limit) {
    blockwise::filter_image<blockwise::vectors<Order, 4>>(nx, ny, m, u, in_step_limit);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
// The same source once more for processors with AVX2, in vectors of eight,
// chosen at run time; measured at about a quarter less time per erosion.
// Everything it calls is inlined into it, so all of it is built for AVX2.
template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_image_avx2(long nx, long ny, long m, image_matrix<float> u,
                                                                  long in_step_limit) {
    blockwise::filter_image<blockwise::vectors<Order, 8>>(nx, ny, m, u, in_step_limit);
}
#endif

template <typename Order>
void filter_image_here(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
    if (options.widest_vectors && __builtin_cpu_supports("avx2")) {
        filter_image_avx2<Order>(nx, ny, m, u, options.in_step_limit);
        return;
    }
#endif
    filter_image_portable<Order>(nx, ny, m, u, options.in_step_limit);
}

}  // namespace

void erosion_blockwise(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
    filter_image_here<smaller>(nx, ny, m, u, options);
}

void dilation_blockwise(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
    filter_image_here<larger>(nx, ny, m, u, options);
}

}  // namespace grey
