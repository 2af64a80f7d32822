#include "morphology/full_scan.hpp"

#include <algorithm>

#include "morphology/extreme_order.hpp"

namespace grey {

namespace {

// Filters the line x(1) ... x(n) in place through the help vector h.
// The line is mirrored at both ends with the end pixel repeated, so every
// window of pixel k is h[k] ... h[k + 2m] with x(k) in its centre. For m <= n
// the mirrored values that reach a window also stand in its part inside the
// line, so the result is the extreme over the window clipped to the line.
// The scan keeps the first of equal values (strict comparison) and reads only
// the help vector, so results written back never feed later windows.
template <typename Order, typename Line>
void filter_line(Line x, long n, long m, float* h) {
    for (long k = 1; k <= m; ++k) h[k] = x(m + 1 - k);
    for (long k = 1; k <= n; ++k) h[m + k] = x(k);
    for (long d = 1; d <= m; ++d) h[m + n + d] = x(n + 1 - d);
    for (long k = 1; k <= n; ++k) {
        float r = h[k];
        for (long t = k + 1; t <= k + 2 * m; ++t) Order::keep_better(r, h[t]);
        x(k) = r;
    }
}

template <typename Order>
void filter_image(long nx, long ny, long m, image_matrix<float> u) {
    // Once 2m+1 exceeds twice a line, every window holds the whole line:
    // a smaller m gives the same result, and keeps the mirror inside the line.
    const long longer = std::max(nx, ny);
    const long reach = std::min(m, longer);
    float* h = nullptr;
    alloc_vector(&h, longer + 2 * reach + 1);
    const long row_m = std::min(reach, nx - 1);
    for (long j = 1; j <= ny; ++j)
        filter_line<Order>([u, j](long i) -> float& { return u[i][j]; }, nx, row_m, h);
    const long column_m = std::min(reach, ny - 1);
    for (long i = 1; i <= nx; ++i) {
        float* column = u[i];
        filter_line<Order>([column](long j) -> float& { return column[j]; }, ny, column_m, h);
    }
    disalloc_vector(h, longer + 2 * reach + 1);
}

}  // namespace

void erosion_full_scan(long nx, long ny, long m, image_matrix<float> u) { filter_image<smaller>(nx, ny, m, u); }

void dilation_full_scan(long nx, long ny, long m, image_matrix<float> u) { filter_image<larger>(nx, ny, m, u); }

}  // namespace grey
