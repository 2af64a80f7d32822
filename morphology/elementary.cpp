#include "full_scan.hpp"
#include "operators.hpp"

namespace grey {

void erosion(long nx, long ny, long m, image_matrix<float> u) { erosion_full_scan(nx, ny, m, u); }

void dilation(long nx, long ny, long m, image_matrix<float> u) { dilation_full_scan(nx, ny, m, u); }

}  // namespace grey
