// The kernels of the dilation by the square, in both builds.
#include "morphology/block_kernel_builds.hpp"

namespace grey::blockwise {

template pass_kernels<long> kernels_for<larger, long>(blockwise_options);

}  // namespace grey::blockwise
