// The kernels of the erosion by a rectangle, in both builds.
#include "morphology/block_kernel_builds.hpp"

namespace grey::blockwise {

template pass_kernels<half_sizes> kernels_for<smaller, half_sizes>(blockwise_options);

}  // namespace grey::blockwise
