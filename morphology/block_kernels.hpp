// The kernels of the blockwise schedule (block_schedule.hpp) that the
// dispatch shares out (block_dispatch.cpp), in the build the processor runs.
// The builds of each extreme, for the square and for a rectangle, are
// compiled in a file of their own (block_kernels_smaller.cpp,
// block_kernels_smaller_rectangle.cpp, and the same for larger), so that
// the four compile side by side.
#pragma once

#include "morphology/block_extremes.hpp"
#include "morphology/block_schedule.hpp"
#include "morphology/extreme_order.hpp"

namespace grey::blockwise {

// The parts of the shared schedule, in one build or the other, for the
// square's m (long) or a rectangle's half_sizes.
template <typename M>
struct pass_kernels {
    void (*strips)(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, long first, long last,
                   float* ring);
    void (*bundles)(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, long first, long last,
                    float* line);
    // The schedule of one thread, in its scratch.
    void (*alone)(long nx, long ny, M m, image_matrix<float> u, long in_step_limit, float* scratch);
    // A band of whole columns in step, in its scratch (filter_band_in_step).
    void (*band)(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, float* scratch,
                 long first_block, long last_block, image_matrix<float> source, const float* const* halo);
    // The schedule of one thread with its own request.
    void (*whole)(long nx, long ny, M m, image_matrix<float> u, long in_step_limit);
};

// The kernels of Order (smaller for erosion, larger for dilation) for the
// square's m (long) or a rectangle's half_sizes: AVX2 where `options` and
// the processor allow it, vectors of four everywhere else.
template <typename Order, typename M>
pass_kernels<M> kernels_for(blockwise_options options);

extern template pass_kernels<long> kernels_for<smaller, long>(blockwise_options);
extern template pass_kernels<half_sizes> kernels_for<smaller, half_sizes>(blockwise_options);
extern template pass_kernels<long> kernels_for<larger, long>(blockwise_options);
extern template pass_kernels<half_sizes> kernels_for<larger, half_sizes>(blockwise_options);

}  // namespace grey::blockwise
