#include "block_extremes.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace grey {

namespace {

// Why the result is bit for bit that of the full scan: both take, for every
// pixel, the extreme of the same set of values, the line clipped to the
// window [k - m, k + m] (the full scan's mirrored values all stand inside
// that clipped window too). Outside the line this form pads with the value
// that never wins (+inf for the minimum, -inf for the maximum), so the pads
// add nothing to any window. The extreme of a set of floats is one of its
// members and does not depend on the order in which they are compared; only
// the choice among equal members could differ, and equal floats are the same
// bits except -0.0 and +0.0, which whole grey values never are. Once m
// reaches n - 1 every window holds the whole line, so m is cut to n - 1 as
// the full scan does.
struct smaller {
    static constexpr float never_wins = std::numeric_limits<float>::infinity();
    static float pick(float a, float b) { return b < a ? b : a; }
};
struct larger {
    static constexpr float never_wins = -std::numeric_limits<float>::infinity();
    static float pick(float a, float b) { return b > a ? b : a; }
};

// Lines are filtered a bundle at a time: position p of lane b of a bundle is
// x[p * lanes + b]. The same step on all lanes is one loop of fixed length
// with no dependence between its iterations, which the compiler turns into
// vector instructions; and in the pass along rows a bundle is `lanes`
// consecutive rows, so each column block is read and written in runs of
// `lanes` values instead of one value per column and row.
constexpr long lanes = 16;

// Positions a bundle needs for lines of n pixels and window w: the left pad
// of m positions, the line, and the right pad up to the end of the block
// after the one that holds the last window start.
long bundle_positions(long n, long w) { return ((n + w - 1) / w + 1) * w; }

// Filters a bundle in place. On entry positions m ... m + n - 1 hold the
// lines and every other position of the bundle holds Order::never_wins; on
// return position s holds the result for pixel s + 1 (window s ... s + 2m),
// s = 0 ... n - 1. Positions from n on are left with scratch values.
template <typename Order>
void filter_bundle(float* x, long n, long m) {
    const long w = 2 * m + 1;
    for (long c = 0; c * w < n; ++c) {
        float* block = x + c * w * lanes;
        const float* next = block + w * lanes;

        // Suffix extremes of block c, in place: block[t] = extreme of t ... w - 1.
        float suffix[lanes];
        for (long b = 0; b < lanes; ++b) suffix[b] = block[(w - 1) * lanes + b];
        for (long t = w - 2; t >= 0; --t)
            for (long b = 0; b < lanes; ++b) {
                suffix[b] = Order::pick(suffix[b], block[t * lanes + b]);
                block[t * lanes + b] = suffix[b];
            }

        // The window starting at t in block c ends at t - 1 in block c + 1:
        // combine the suffix at t with the running prefix of block c + 1.
        // The window starting at 0 is block c itself, its suffix at 0.
        float prefix[lanes];
        for (long b = 0; b < lanes; ++b) prefix[b] = Order::never_wins;
        for (long t = 1; t < w; ++t)
            for (long b = 0; b < lanes; ++b) {
                prefix[b] = Order::pick(prefix[b], next[(t - 1) * lanes + b]);
                block[t * lanes + b] = Order::pick(block[t * lanes + b], prefix[b]);
            }
    }
}

// Sets the positions outside the lines, which the previous bundle left with
// scratch values.
template <typename Order>
void fill_pads(float* x, long n, long m, long positions) {
    std::fill(x, x + m * lanes, Order::never_wins);
    std::fill(x + (m + n) * lanes, x + positions * lanes, Order::never_wins);
}

// Pass along x: rows j0 ... j0 + count - 1 of u make one bundle.
template <typename Order>
void filter_rows(long nx, long j0, long count, long m, long positions, image_matrix<float> u, float* x) {
    fill_pads<Order>(x, nx, m, positions);
    float* line = x + m * lanes;
    if (count == lanes) {
        for (long i = 1; i <= nx; ++i) std::memcpy(line + (i - 1) * lanes, u[i] + j0, sizeof(float) * lanes);
    } else {
        for (long i = 1; i <= nx; ++i) {
            float* to = line + (i - 1) * lanes;
            std::memcpy(to, u[i] + j0, sizeof(float) * static_cast<std::size_t>(count));
            std::fill(to + count, to + lanes, Order::never_wins);
        }
    }
    filter_bundle<Order>(x, nx, m);
    for (long i = 1; i <= nx; ++i)
        std::memcpy(u[i] + j0, x + (i - 1) * lanes, sizeof(float) * static_cast<std::size_t>(count));
}

// Pass along y: columns i0 ... i0 + count - 1 of u make one bundle.
template <typename Order>
void filter_columns(long ny, long i0, long count, long m, long positions, image_matrix<float> u, float* x) {
    fill_pads<Order>(x, ny, m, positions);
    float* line = x + m * lanes;
    for (long b = 0; b < count; ++b) {
        const float* column = u[i0 + b] + 1;
        for (long j = 0; j < ny; ++j) line[j * lanes + b] = column[j];
    }
    for (long b = count; b < lanes; ++b)
        for (long j = 0; j < ny; ++j) line[j * lanes + b] = Order::never_wins;
    filter_bundle<Order>(x, ny, m);
    for (long b = 0; b < count; ++b) {
        float* column = u[i0 + b] + 1;
        for (long j = 0; j < ny; ++j) column[j] = x[j * lanes + b];
    }
}

template <typename Order>
void filter_image(long nx, long ny, long m, image_matrix<float> u) {
    if (nx < 1 || ny < 1 || m < 1) return;  // no pixels, or every window is its pixel
    const long row_m = std::min(m, nx - 1);
    const long column_m = std::min(m, ny - 1);
    const long row_positions = bundle_positions(nx, 2 * row_m + 1);
    const long column_positions = bundle_positions(ny, 2 * column_m + 1);

    // One scratch bundle serves every bundle of both passes.
    const long positions = std::max(row_positions, column_positions);
    float* x = nullptr;
    alloc_vector(&x, positions * lanes);
    if (row_m > 0)
        for (long j0 = 1; j0 <= ny; j0 += lanes)
            filter_rows<Order>(nx, j0, std::min(lanes, ny - j0 + 1), row_m, row_positions, u, x);
    if (column_m > 0)
        for (long i0 = 1; i0 <= nx; i0 += lanes)
            filter_columns<Order>(ny, i0, std::min(lanes, nx - i0 + 1), column_m, column_positions, u, x);
    disalloc_vector(x, positions * lanes);
}

}  // namespace

void erosion_blockwise(long nx, long ny, long m, image_matrix<float> u) { filter_image<smaller>(nx, ny, m, u); }

void dilation_blockwise(long nx, long ny, long m, image_matrix<float> u) { filter_image<larger>(nx, ny, m, u); }

}  // namespace grey
