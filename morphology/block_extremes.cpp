#include "block_extremes.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Lines are filtered side by side, `lanes` of them at a time: position p of
// lane b is x[p * stride + b]. The same step on all lanes is one loop of
// fixed length without dependence between its iterations, which the
// compiler turns into vector instructions.
constexpr long lanes = 16;

// The pass along rows copies a strip of this many rows at once, so each
// column block is read and written in runs of strip_rows values (512 bytes)
// and the hardware sees long runs instead of one value per column and row.
constexpr long strip_rows = 128;

// Positions a line needs in scratch for window w: the left pad of m
// positions, the line, and the right pad up to the end of the block after
// the one that holds the last window start.
long line_positions(long n, long w) { return ((n + w - 1) / w + 1) * w; }

// Four grey values side by side, the width that every vector unit has. GCC
// and Clang map operations on it to vector instructions of the target (or to
// plain ones where there are none); `lanes` lines are lanes / 4 of them.
typedef float quad __attribute__((vector_size(4 * sizeof(float))));
constexpr long quads = lanes / 4;

struct smaller_quad {
    static quad pick(quad a, quad b) { return b < a ? b : a; }
};
struct larger_quad {
    static quad pick(quad a, quad b) { return b > a ? b : a; }
};
template <typename Order>
using quad_order = std::conditional_t<std::is_same_v<Order, smaller>, smaller_quad, larger_quad>;

inline quad load(const float* p) {
    quad q;
    std::memcpy(&q, p, sizeof q);
    return q;
}
inline void store(float* p, quad q) { std::memcpy(p, &q, sizeof q); }

// Filters `bundles` x `lanes` lines in place, lanes bundle * lanes ... of
// each position. On entry positions m ... m + n - 1 hold the lines and every
// other position up to line_positions(n, 2m + 1) holds Order::never_wins; on
// return position s holds the result for pixel s + 1 (window s ... s + 2m),
// s = 0 ... n - 1, and later positions hold scratch. All bundles go through
// one pair of blocks before the next, so the values in work stay in cache.
template <typename Order>
void filter_lanes(float* x, long stride, long bundles, long n, long m) {
    const long w = 2 * m + 1;
    for (long c = 0; c * w < n; ++c) {
        for (long bundle = 0; bundle < bundles; ++bundle) {
            float* block = x + c * w * stride + bundle * lanes;
            const float* next = block + w * stride;

            using pick = quad_order<Order>;
            // Suffix extremes of block c, in place: block[t] = extreme of t ... w - 1.
            quad suffix[quads];
            for (long k = 0; k < quads; ++k) suffix[k] = load(block + (w - 1) * stride + 4 * k);
            for (long t = w - 2; t >= 0; --t)
                for (long k = 0; k < quads; ++k) {
                    suffix[k] = pick::pick(suffix[k], load(block + t * stride + 4 * k));
                    store(block + t * stride + 4 * k, suffix[k]);
                }

            // The window starting at t in block c ends at t - 1 in block c + 1:
            // combine the suffix at t with the running prefix of block c + 1.
            // The window starting at 0 is block c itself, its suffix at 0.
            quad prefix[quads];
            for (long k = 0; k < quads; ++k) prefix[k] = load(next + 4 * k);
            for (long t = 1; t < w; ++t)
                for (long k = 0; k < quads; ++k) {
                    prefix[k] = pick::pick(prefix[k], load(next + (t - 1) * stride + 4 * k));
                    store(block + t * stride + 4 * k, pick::pick(load(block + t * stride + 4 * k), prefix[k]));
                }
        }
    }
}

// Sets the positions outside the lines (the previous lines left scratch there).
template <typename Order>
void fill_pads(float* x, long stride, long n, long m, long positions) {
    std::fill(x, x + m * stride, Order::never_wins);
    std::fill(x + (m + n) * stride, x + positions * stride, Order::never_wins);
}

// Copies one run of a strip. A whole strip has a size the compiler knows, so
// the copy becomes a row of vector moves rather than a string instruction.
// The runs of a strip lie in different column blocks, so the hardware does
// not see that the next run is coming; asking for the run a few columns
// ahead keeps several on their way at once.
template <long known_count>
void copy_run(float* to, const float* from, const float* later, long count, bool for_writing) {
    constexpr long line_floats = 16;  // a 64-byte cache line
    if (known_count > 0) count = known_count;
    if (later != nullptr)
        for (long k = 0; k < count; k += line_floats) {
            if (for_writing)
                __builtin_prefetch(later + k, 1);
            else
                __builtin_prefetch(later + k, 0);
        }
    std::memcpy(to, from, sizeof(float) * static_cast<std::size_t>(count));
}

// Pass along x over rows j0 ... j0 + count - 1 (count <= strip_rows): column
// i of u gives position m + i - 1 of all of them in one run. known_count is
// strip_rows for whole strips and 0 for the last, shorter one.
template <typename Order, long known_count>
void filter_row_strip(long nx, long j0, long count, long m, long positions, image_matrix<float> u, float* x) {
    constexpr long columns_ahead = 4;
    const long stride = strip_rows;
    fill_pads<Order>(x, stride, nx, m, positions);
    float* line = x + m * stride;
    const long bundles = (count + lanes - 1) / lanes;
    const long used = bundles * lanes;
    for (long i = 1; i <= nx; ++i) {
        float* to = line + (i - 1) * stride;
        const float* later = i + columns_ahead <= nx ? u[i + columns_ahead] + j0 : nullptr;
        copy_run<known_count>(to, u[i] + j0, later, count, false);
        std::fill(to + count, to + used, Order::never_wins);
    }
    filter_lanes<Order>(x, stride, bundles, nx, m);
    for (long i = 1; i <= nx; ++i) {
        const float* later = i + columns_ahead <= nx ? u[i + columns_ahead] + j0 : nullptr;
        copy_run<known_count>(u[i] + j0, x + (i - 1) * stride, later, count, true);
    }
}

// Copies a tile of `lanes` x `lanes` values between column-major and
// lane-major order: to[a * lanes + b] = from[b][a].
void transpose_tile(const float* const* from, float* to) {
#if defined(__SSE2__)
    for (long b = 0; b < lanes; b += 4)
        for (long a = 0; a < lanes; a += 4) {
            __m128 r0 = _mm_loadu_ps(from[b] + a), r1 = _mm_loadu_ps(from[b + 1] + a);
            __m128 r2 = _mm_loadu_ps(from[b + 2] + a), r3 = _mm_loadu_ps(from[b + 3] + a);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(to + a * lanes + b, r0);
            _mm_storeu_ps(to + (a + 1) * lanes + b, r1);
            _mm_storeu_ps(to + (a + 2) * lanes + b, r2);
            _mm_storeu_ps(to + (a + 3) * lanes + b, r3);
        }
#else
    for (long a = 0; a < lanes; ++a)
        for (long b = 0; b < lanes; ++b) to[a * lanes + b] = from[b][a];
#endif
}

// The reverse: to[b][a] = from[a * lanes + b].
void untranspose_tile(const float* from, float* const* to) {
#if defined(__SSE2__)
    for (long a = 0; a < lanes; a += 4)
        for (long b = 0; b < lanes; b += 4) {
            __m128 r0 = _mm_loadu_ps(from + a * lanes + b), r1 = _mm_loadu_ps(from + (a + 1) * lanes + b);
            __m128 r2 = _mm_loadu_ps(from + (a + 2) * lanes + b), r3 = _mm_loadu_ps(from + (a + 3) * lanes + b);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(to[b] + a, r0);
            _mm_storeu_ps(to[b + 1] + a, r1);
            _mm_storeu_ps(to[b + 2] + a, r2);
            _mm_storeu_ps(to[b + 3] + a, r3);
        }
#else
    for (long a = 0; a < lanes; ++a)
        for (long b = 0; b < lanes; ++b) to[b][a] = from[a * lanes + b];
#endif
}

// Pass along y over columns i0 ... i0 + count - 1 (count <= lanes): the
// columns are turned into lanes tile by tile, filtered, and turned back.
template <typename Order>
void filter_column_bundle(long ny, long i0, long count, long m, long positions, image_matrix<float> u,
                          float* x) {
    const long stride = lanes;
    fill_pads<Order>(x, stride, ny, m, positions);
    float* line = x + m * stride;
    const long whole = count == lanes ? ny / lanes * lanes : 0;  // rows that fill whole tiles
    const float* from[lanes];
    for (long b = 0; b < lanes; ++b) from[b] = u[i0 + b] + 1;
    for (long j = 0; j < whole; j += lanes) {
        const float* rows[lanes];
        for (long b = 0; b < lanes; ++b) rows[b] = from[b] + j;
        transpose_tile(rows, line + j * stride);
    }
    for (long j = whole; j < ny; ++j)
        for (long b = 0; b < lanes; ++b) line[j * stride + b] = b < count ? u[i0 + b][j + 1] : Order::never_wins;

    filter_lanes<Order>(x, stride, 1, ny, m);

    float* to[lanes];
    for (long b = 0; b < lanes && b < count; ++b) to[b] = u[i0 + b] + 1;
    for (long j = 0; j < whole; j += lanes) {
        float* rows[lanes];
        for (long b = 0; b < lanes; ++b) rows[b] = to[b] + j;
        untranspose_tile(x + j * stride, rows);
    }
    for (long j = whole; j < ny; ++j)
        for (long b = 0; b < count; ++b) u[i0 + b][j + 1] = x[j * stride + b];
}

template <typename Order>
void filter_image(long nx, long ny, long m, image_matrix<float> u) {
    if (nx < 1 || ny < 1 || m < 1) return;  // no pixels, or every window is its pixel
    const long row_m = std::min(m, nx - 1);
    const long column_m = std::min(m, ny - 1);
    const long row_positions = line_positions(nx, 2 * row_m + 1);
    const long column_positions = line_positions(ny, 2 * column_m + 1);

    // One scratch block serves every strip of rows and bundle of columns.
    const long length = std::max(row_positions * strip_rows, column_positions * lanes);
    float* x = nullptr;
    alloc_vector(&x, length);
    if (row_m > 0)
        for (long j0 = 1; j0 <= ny; j0 += strip_rows) {
            const long count = std::min(strip_rows, ny - j0 + 1);
            if (count == strip_rows)
                filter_row_strip<Order, strip_rows>(nx, j0, count, row_m, row_positions, u, x);
            else
                filter_row_strip<Order, 0>(nx, j0, count, row_m, row_positions, u, x);
        }
    if (column_m > 0)
        for (long i0 = 1; i0 <= nx; i0 += lanes)
            filter_column_bundle<Order>(ny, i0, std::min(lanes, nx - i0 + 1), column_m, column_positions, u, x);
    disalloc_vector(x, length);
}

}  // namespace

void erosion_blockwise(long nx, long ny, long m, image_matrix<float> u) { filter_image<smaller>(nx, ny, m, u); }

void dilation_blockwise(long nx, long ny, long m, image_matrix<float> u) { filter_image<larger>(nx, ny, m, u); }

}  // namespace grey
