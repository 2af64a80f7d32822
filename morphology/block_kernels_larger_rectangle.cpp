// The kernels of the dilation by a rectangle, in both builds.
#include "morphology/block_kernel_builds.hpp"

namespace grey::blockwise {

template pass_kernels<half_sizes> kernels_for<larger, half_sizes>(blockwise_options);

}  // namespace grey::blockwise
