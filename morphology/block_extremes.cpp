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
};
struct larger {
    static constexpr float never_wins = -std::numeric_limits<float>::infinity();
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

// `width` grey values side by side, with the order that decides which one
// wins. GCC and Clang map operations on such vectors to the vector
// instructions of the target (or to plain ones where there are none); a
// position of `lanes` lines is `count` of them. They go in and out of the
// helpers by reference only, so that no vector wider than the baseline ever
// has to be passed the way the ABI of the portable build would pass it.
template <typename Order_, long width_>
struct vectors {
    using Order = Order_;
    static constexpr long width = width_;
    static constexpr long count = lanes / width;
    typedef float type __attribute__((vector_size(width * sizeof(float))));

    static void load(type* v, const float* p) { std::memcpy(v, p, sizeof *v); }
    static void store(float* p, const type* v) { std::memcpy(p, v, sizeof *v); }
    // a = the winner of a and b
    static void pick(type* a, const type* b) {
        if constexpr (std::is_same_v<Order, smaller>)
            *a = *b < *a ? *b : *a;
        else
            *a = *b > *a ? *b : *a;
    }
};

// The two steps on a block of w positions, for `bundles` x `lanes` lines side
// by side (position t of bundle k at block + t * stride + k * lanes).
//
// Suffix extremes, in place: block[t] becomes the extreme of t ... w - 1.
template <typename V>
void suffix_extremes(float* block, long stride, long bundles, long w) {
    for (long bundle = 0; bundle < bundles; ++bundle) {
        float* b = block + bundle * lanes;
        typename V::type suffix[V::count], value;
        for (long k = 0; k < V::count; ++k) V::load(&suffix[k], b + (w - 1) * stride + V::width * k);
        for (long t = w - 2; t >= 0; --t)
            for (long k = 0; k < V::count; ++k) {
                float* at = b + t * stride + V::width * k;
                V::load(&value, at);
                V::pick(&suffix[k], &value);
                V::store(at, &suffix[k]);
            }
    }
}

// With block holding suffix extremes and next the values of the following
// block: the window starting at t in block ends at t - 1 in next, so block[t]
// becomes the suffix at t combined with the running prefix of next. The
// window starting at 0 is the block itself, its suffix at 0, left as it is.
template <typename V>
void window_extremes(float* block, const float* next, long stride, long bundles, long w) {
    for (long bundle = 0; bundle < bundles; ++bundle) {
        float* b = block + bundle * lanes;
        const float* n = next + bundle * lanes;
        typename V::type prefix[V::count], value;
        for (long k = 0; k < V::count; ++k) V::load(&prefix[k], n + V::width * k);
        for (long t = 1; t < w; ++t)
            for (long k = 0; k < V::count; ++k) {
                V::load(&value, n + (t - 1) * stride + V::width * k);
                V::pick(&prefix[k], &value);
                float* at = b + t * stride + V::width * k;
                V::load(&value, at);
                V::pick(&value, &prefix[k]);
                V::store(at, &value);
            }
    }
}

// Filters one bundle of `lanes` lines held whole, in place. On entry
// positions m ... m + n - 1 hold the lines and every other position up to
// line_positions(n, 2m + 1) holds Order::never_wins; on return position s
// holds the result for pixel s + 1 (window s ... s + 2m), s = 0 ... n - 1.
template <typename V>
void filter_lanes(float* x, long n, long m) {
    const long w = 2 * m + 1;
    for (long c = 0; c * w < n; ++c) {
        float* block = x + c * w * lanes;
        suffix_extremes<V>(block, lanes, 1, w);
        window_extremes<V>(block, block + w * lanes, lanes, 1, w);
    }
}

// Sets the positions outside the lines (the previous lines left scratch there).
template <typename Order>
void fill_pads(float* x, long stride, long n, long m, long positions) {
    std::fill(x, x + m * stride, Order::never_wins);
    std::fill(x + (m + n) * stride, x + positions * stride, Order::never_wins);
}

// Pass along x over rows j0 ... j0 + count - 1, all in step: column i of u
// holds pixel i of all of them in one run, which goes to one position of the
// scratch (stride floats apart). The strip streams through a ring of two
// blocks: block c + 1 is fetched from u, block c gets its results and goes
// back to u, block c + 1 gets its suffixes. A result goes to a column whose
// value lies in block c or c + 1, both already fetched, and it is written
// while that column's run is still in cache. Once column i holds its
// results, finished(i) is called. known_count is strip_rows for whole
// strips (runs of a size the compiler knows, copied by vector moves) and 0
// otherwise.
template <typename V, long known_count, typename Finished>
void filter_row_strip(long nx, long j0, long count, long stride, long m, image_matrix<float> u, float* ring,
                      Finished finished) {
    // Short runs lie in different column blocks, so the hardware cannot
    // guess the next one: ask for the run a few columns ahead.
    constexpr long columns_ahead = 4;
    constexpr long line_floats = 16;  // one 64-byte cache line
    if (known_count > 0) count = known_count;
    const auto run = sizeof(float) * static_cast<std::size_t>(count);
    const long bundles = (count + lanes - 1) / lanes;
    const long used = bundles * lanes;
    const long w = 2 * m + 1;

    // Positions p0 ... p0 + w - 1 into slot; position p is pixel p - m + 1.
    auto fetch = [&](long p0, float* slot) {
        for (long t = 0; t < w; ++t) {
            float* to = slot + t * stride;
            const long i = p0 + t - m + 1;
            if (i < 1 || i > nx) {
                std::fill(to, to + used, V::Order::never_wins);
                continue;
            }
            if (known_count > 0 && i + columns_ahead <= nx)
                for (long k = 0; k < count; k += line_floats) __builtin_prefetch(u[i + columns_ahead] + j0 + k);
            std::memcpy(to, u[i] + j0, run);
            std::fill(to + count, to + used, V::Order::never_wins);
        }
    };

    float* slot[2] = {ring, ring + w * stride};
    fetch(0, slot[0]);
    suffix_extremes<V>(slot[0], stride, bundles, w);
    for (long c = 0; c * w < nx; ++c) {
        float* block = slot[c % 2];
        float* next = slot[(c + 1) % 2];
        fetch((c + 1) * w, next);
        window_extremes<V>(block, next, stride, bundles, w);
        // Position s of block c is the result for pixel s + 1.
        const long last = std::min(w, nx - c * w);
        for (long t = 0; t < last; ++t) {
            std::memcpy(u[c * w + t + 1] + j0, block + t * stride, run);
            finished(c * w + t + 1);
        }
        suffix_extremes<V>(next, stride, bundles, w);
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
template <typename V>
void filter_column_bundle(long ny, long i0, long count, long m, long positions, image_matrix<float> u,
                          float* x) {
    const long stride = lanes;
    fill_pads<typename V::Order>(x, stride, ny, m, positions);
    float* line = x + m * stride;
    const long whole = count == lanes ? ny / lanes * lanes : 0;  // rows that fill whole tiles
    const float* from[lanes] = {};
    for (long b = 0; b < count; ++b) from[b] = u[i0 + b] + 1;
    for (long j = 0; j < whole; j += lanes) {
        const float* rows[lanes];
        for (long b = 0; b < lanes; ++b) rows[b] = from[b] + j;
        transpose_tile(rows, line + j * stride);
    }
    for (long j = whole; j < ny; ++j)
        for (long b = 0; b < lanes; ++b) line[j * stride + b] = b < count ? u[i0 + b][j + 1] : V::Order::never_wins;

    filter_lanes<V>(x, ny, m);

    float* to[lanes] = {};
    for (long b = 0; b < count; ++b) to[b] = u[i0 + b] + 1;
    for (long j = 0; j < whole; j += lanes) {
        float* rows[lanes];
        for (long b = 0; b < lanes; ++b) rows[b] = to[b] + j;
        untranspose_tile(x + j * stride, rows);
    }
    for (long j = whole; j < ny; ++j)
        for (long b = 0; b < count; ++b) u[i0 + b][j + 1] = x[j * stride + b];
}

template <typename V>
void filter_image(long nx, long ny, long m, image_matrix<float> u, long in_step_limit) {
    if (nx < 1 || ny < 1 || m < 1) return;  // no pixels, or every window is its pixel
    const long row_m = std::min(m, nx - 1);
    const long column_m = std::min(m, ny - 1);
    const long row_w = 2 * row_m + 1;
    const long column_positions = line_positions(ny, 2 * column_m + 1);
    const long column_length = column_positions * lanes;

    // When a ring of two blocks of whole columns fits in the limit, the pass
    // along x runs down the full height at once: every column is read in one
    // run, and each group of `lanes` columns that it finishes goes straight
    // through the pass along y while it is still in cache. The image then
    // crosses the memory bus once each way. A column keeps a spare cache line
    // at its end, so that the ring's columns do not all fall into the same
    // cache sets. Otherwise the pass along x goes strip by strip, then the
    // pass along y column by column.
    const long full_stride = (ny + lanes - 1) / lanes * lanes + lanes;
    const bool full_height = row_m > 0 && 2 * row_w * full_stride <= in_step_limit;
    const long ring_length = row_m == 0 ? 0 : 2 * row_w * (full_height ? full_stride : strip_rows);

    float* scratch = nullptr;
    alloc_vector(&scratch, ring_length + column_length);
    float* ring = scratch;
    float* column_line = scratch + ring_length;

    long pending = 1;  // first column not yet through the pass along y
    auto columns_up_to = [&](long last) {
        if (column_m > 0)
            for (; pending <= last; pending += lanes)
                filter_column_bundle<V>(ny, pending, std::min(lanes, last - pending + 1), column_m,
                                            column_positions, u, column_line);
    };
    auto group_finished = [&](long i) {
        if (i - pending + 1 == lanes || i == nx) columns_up_to(i);
    };
    auto nothing = [](long) {};

    if (row_m == 0) {
        columns_up_to(nx);
    } else if (full_height) {
        filter_row_strip<V, 0>(nx, 1, ny, full_stride, row_m, u, ring, group_finished);
    } else {
        for (long j0 = 1; j0 <= ny; j0 += strip_rows) {
            const long count = std::min(strip_rows, ny - j0 + 1);
            if (count == strip_rows)
                filter_row_strip<V, strip_rows>(nx, j0, count, strip_rows, row_m, u, ring, nothing);
            else
                filter_row_strip<V, 0>(nx, j0, count, strip_rows, row_m, u, ring, nothing);
        }
        columns_up_to(nx);
    }
    disalloc_vector(scratch, ring_length + column_length);
}

// The portable build: vectors of four, which every vector unit has (SSE2 is
// part of x86-64, NEON of AArch64).
template <typename Order>
void filter_image_portable(long nx, long ny, long m, image_matrix<float> u, long in_step_limit) {
    filter_image<vectors<Order, 4>>(nx, ny, m, u, in_step_limit);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same source once more for processors with AVX2, in vectors of eight,
// chosen at run time; measured at about a quarter less time per erosion.
// Everything it calls is inlined into it, so all of it is built for AVX2.
template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_image_avx2(long nx, long ny, long m, image_matrix<float> u,
                                                                  long in_step_limit) {
    filter_image<vectors<Order, 8>>(nx, ny, m, u, in_step_limit);
}
#endif

template <typename Order>
void filter_image_here(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (options.widest_vectors && __builtin_cpu_supports("avx2")) {
        filter_image_avx2<Order>(nx, ny, m, u, options.in_step_limit);
        return;
    }
#endif
    filter_image_portable<Order>(nx, ny, m, u, options.in_step_limit);
}

}  // namespace

void erosion_blockwise(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
    filter_image_here<smaller>(nx, ny, m, u, options);
}

void dilation_blockwise(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
    filter_image_here<larger>(nx, ny, m, u, options);
}

}  // namespace grey
