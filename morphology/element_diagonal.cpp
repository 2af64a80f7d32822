#include "morphology/element_diagonal.hpp"

#include <algorithm>
#include <cstring>

#include "morphology/block_extremes.hpp"
#include "morphology/extreme_order.hpp"
#include "threads/shared_work.hpp"

namespace grey {

int diagonal_of(const structuring_element& e, long nx, long ny) {
    if (e.shape != element_shape::line || nx > ny || nx < 2) return 0;
    // round is monotone, so where the last pixel within reach of the image
    // lies on the diagonal, every pixel before it does too.
    const bool along_x = line_along_x(e);
    const long t = std::min(e.half_x, along_x ? nx - 1 : ny - 1);
    long dx = 0, dy = 0;
    line_pixel(e, t, &dx, &dy);
    if (t == 0) return 0;
    if (dx == t && dy == -t) return -1;
    if ((dx == t && dy == t) || (dx == -t && dy == -t)) return 1;
    return 0;
}

namespace {

// Row z of column x of the sheared image holds pixel (x, y) of the image:
// z = x + y - 1 for the rising diagonal, z = y - x + nx for the other. The
// image's pixels of column x are rows first_row(x) ... first_row(x) + ny - 1.
long first_row(long nx, long x, int direction) { return direction < 0 ? x : nx - x + 1; }

template <typename Order>
void along_diagonal(long nx, long ny, long half, int direction, image_matrix<float> from, image_matrix<float> to) {
    const long rows = nx + ny - 1;
    image_matrix<float> g = nullptr;
    alloc_image_matrix(&g, nx, rows);
    const auto bytes = static_cast<std::size_t>(ny) * sizeof(float);
    share_items(nx, rows, [&](long first, long last) {
        for (long x = first + 1; x <= last; ++x) {
            const long z0 = first_row(nx, x, direction);
            std::fill(g[x] + 1, g[x] + z0, Order::never_wins);
            std::memcpy(g[x] + z0, from[x] + 1, bytes);
            std::fill(g[x] + z0 + ny, g[x] + rows + 1, Order::never_wins);
        }
    });
    const half_sizes window{std::min(half, nx - 1), 0};
    filter_blockwise<Order>(nx, rows, window, g, g);
    share_items(nx, ny, [&](long first, long last) {
        for (long x = first + 1; x <= last; ++x) std::memcpy(to[x] + 1, g[x] + first_row(nx, x, direction), bytes);
    });
    disalloc_image_matrix(g, nx, rows);
}

}  // namespace

void erosion_along_diagonal(long nx, long ny, long half, int direction, image_matrix<float> from,
                            image_matrix<float> to) {
    along_diagonal<smaller>(nx, ny, half, direction, from, to);
}

void dilation_along_diagonal(long nx, long ny, long half, int direction, image_matrix<float> from,
                             image_matrix<float> to) {
    along_diagonal<larger>(nx, ny, half, direction, from, to);
}

}  // namespace grey
