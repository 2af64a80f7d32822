#include "morphology/block_extremes.hpp"
#include "morphology/operators.hpp"
#include "outlets/progress.hpp"

namespace grey {

// Every operator is made of these two, so each counts as one unit of the
// progress of the operation that runs it.
void erosion(long nx, long ny, long m, image_matrix<float> u) {
    filter_blockwise<smaller>(nx, ny, m, u, u);
    progress_advance();
}

void dilation(long nx, long ny, long m, image_matrix<float> u) {
    filter_blockwise<larger>(nx, ny, m, u, u);
    progress_advance();
}

void erosion_into(long nx, long ny, long m, image_matrix<float> from, image_matrix<float> to) {
    filter_blockwise<smaller>(nx, ny, m, from, to);
    progress_advance();
}

void dilation_into(long nx, long ny, long m, image_matrix<float> from, image_matrix<float> to) {
    filter_blockwise<larger>(nx, ny, m, from, to);
    progress_advance();
}

}  // namespace grey
