// The kernels of the erosion by the square, in both builds.
#include "morphology/block_kernel_builds.hpp"

namespace grey::blockwise {

template pass_kernels<long> kernels_for<smaller, long>(blockwise_options);

}  // namespace grey::blockwise
