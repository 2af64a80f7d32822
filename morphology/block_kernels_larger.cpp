// The kernels of the dilation, in both builds.
#include "morphology/block_kernel_builds.hpp"

namespace grey::blockwise {

template pass_kernels<long> kernels_for<larger, long>(blockwise_options);
template pass_kernels<half_sizes> kernels_for<larger, half_sizes>(blockwise_options);

}  // namespace grey::blockwise
