#include "block_extremes.hpp"
#include "operators.hpp"

namespace grey {

void erosion(long nx, long ny, long m, image_matrix<float> u) { erosion_blockwise(nx, ny, m, u); }

void dilation(long nx, long ny, long m, image_matrix<float> u) { dilation_blockwise(nx, ny, m, u); }

}  // namespace grey
