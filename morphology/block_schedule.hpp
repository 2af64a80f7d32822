// The schedule of the blockwise erosion and dilation: which lines go through
// the recurrence (block_recurrence.hpp) together, in which order, through
// which scratch, so that the values stay in cache. It changes how fast the
// operators run, never what they give: every pixel still gets the extreme of
// its row window, then of its column window over those results.
//
// Shapes, and why:
// - Pass along x in strips of rows. Column i of u holds pixel i of every row
//   in one run, so a strip of h rows is h lanes side by side with no
//   transposing: one run per column, copied into a ring of two blocks.
//   128 rows where the scratch bound allows: runs of 512 bytes are fetched
//   far more cheaply than short ones. Each position of the ring keeps a
//   spare cache line: with a stride of 512 bytes a bundle's walk through a
//   block would cycle through 8 of the 64 sets of the first-level cache,
//   with 576 bytes it uses them all (on 4096 x 4096 at m = 60 about a tenth
//   less time).
// - Whole columns in step: when a ring of the full height fits in
//   in_step_limit, the pass along x runs down all rows at once and hands
//   every bundle of columns it finishes straight to the pass along y, so the
//   image crosses the memory bus once each way. With threads, each takes a
//   band of the same blocks the same way (filter_band_in_step).
// - Pass along y one bundle of `lanes` columns at a time, turned into lanes
//   by 16 x 16 transposes, filtered whole, turned back.
// - Scratch never exceeds scratch_bound(nx, ny) grey values: m is cut to
//   n - 1 along a line of n (beyond it every window holds the whole line),
//   so a line needs at most 4n - 2 positions, and the strip narrows down to
//   one bundle when a wider one would not fit.
//
// The invariants that make this the same computation are checked in the
// sanitizer build (check_invariant.hpp).
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
#include <emmintrin.h>
#endif

#include "morphology/block_extremes.hpp"
#include "morphology/block_recurrence.hpp"
#include "morphology/check_invariant.hpp"
#include "image/image_matrix.hpp"

namespace grey::blockwise {

// Rows in a strip at most: runs of 512 bytes per column.
constexpr long most_strip_rows = 128;

// The most scratch one call takes, in grey values: 4 (nx + ny + 2) for each
// lane of a bundle, whatever m is.
inline long scratch_bound(long nx, long ny) { return 4 * lanes * (nx + ny + 2); }

// How one call runs, chosen before any storage is requested.
struct schedule {
    long row_m, column_m;    // m cut to the line along each pass
    bool in_step;            // whole columns in step, or strips of rows
    long strip_rows;         // rows per strip (in step: all of them)
    long ring_stride;        // floats from one position of the ring to the next
    long ring_length;        // 0 when the pass along x has nothing to do
    long column_positions;   // positions of one bundle of the pass along y
    long column_length;
};

// The half-size along x and along y of the square's m (long) or of a
// rectangle's half_sizes, and whether either pass has anything to do.
inline long half_x(long m) { return m; }
inline long half_y(long m) { return m; }
inline bool filters(long m) { return m >= 1; }
inline long half_x(half_sizes m) { return m.x; }
inline long half_y(half_sizes m) { return m.y; }
inline bool filters(half_sizes m) { return m.x >= 1 || m.y >= 1; }

template <typename M>
schedule choose_schedule(long nx, long ny, M m, long in_step_limit) {
    schedule s{};
    s.row_m = std::min(half_x(m), nx - 1);
    s.column_m = std::min(half_y(m), ny - 1);
    s.column_positions = line_positions(ny, 2 * s.column_m + 1);
    s.column_length = s.column_positions * lanes;
    const long bound = scratch_bound(nx, ny);
    if (s.row_m == 0) return s;

    const long row_w = 2 * s.row_m + 1;
    const long bundled_rows = (ny + lanes - 1) / lanes * lanes;
    // In step, a column keeps a spare cache line at its end, so that the
    // ring's columns do not all fall into the same cache sets.
    const long full_stride = bundled_rows + lanes;
    const long full_ring = 2 * row_w * full_stride;
    if (full_ring <= in_step_limit && full_ring + s.column_length <= bound) {
        s.in_step = true;
        s.strip_rows = ny;
        s.ring_stride = full_stride;
        s.ring_length = full_ring;
        return s;
    }
    // Strips as tall as the bound allows, up to most_strip_rows, each
    // position with a spare cache line where it fits; one bundle without it
    // always fits: 2 (2 nx - 1) + 4 ny - 2 positions of a bundle.
    for (long rows = std::min(most_strip_rows, bundled_rows);; rows -= lanes)
        for (long spare : {lanes, 0L})
            if (2 * row_w * (rows + spare) + s.column_length <= bound || (rows == lanes && spare == 0)) {
                s.strip_rows = rows;
                s.ring_stride = rows + spare;
                s.ring_length = 2 * row_w * s.ring_stride;
                CHECK_INVARIANT(rows % lanes == 0 && rows >= lanes && rows <= most_strip_rows);
                return s;
            }
}

// Copies a run of count grey values. Runs of whole strips go one cache line
// at a time, which the compiler turns into a few vector moves: on 4096 x 4096
// at m = 60 a call of memcpy per 512-byte run took about 1.7 x as long.
// Runs of other lengths (the rest of the rows, whole columns in step) go to
// memcpy, which is the faster for the long ones.
template <typename Count>
void copy_run(float* to, const float* from, Count count) {
    if constexpr (std::is_same_v<Count, long>) {
        std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(float));
    } else {
        static_assert(Count::value % lanes == 0, "whole strips are whole bundles");
        for (long k = 0; k < count; k += lanes) std::memcpy(to + k, from + k, lanes * sizeof(float));
    }
}

// One strip of rows for the pass along x. Count is long, or for whole strips
// std::integral_constant<long, R>: then the compiler knows the length of
// every run and the number of bundles, and unrolls the loops over them
// (measured about a tenth less time at m = 60).
template <typename Count>
struct row_strip {
    long nx;       // pixels per row
    long m;        // half-size, at most nx - 1
    long j0;       // first row
    Count rows;    // rows in the strip
    long stride;   // floats from one position of the ring to the next, >= rows
    // The columns whose results the pass gives: those of blocks first_block
    // ... last_block - 1 (block c gives columns c w + 1 ... (c + 1) w),
    // all of them by default; the columns beyond the m on either side are
    // not read.
    long first_block = 0;
    long last_block = long{1} << 62;
    // The pixels the pass reads: u itself by default, or another matrix of
    // the same size, which the pass leaves unchanged.
    image_matrix<float> source = nullptr;
    // Where the band of a wider image is filtered in place: the m columns on
    // either side as they were before any band changed them (rows 1 ... ny
    // of columns first - m ... first - 1, then of last + 1 ... last + m).
    const float* const* halo = nullptr;
};

// The last column of a band that ends before block last_block.
inline long band_last_column(long nx, long w, long last_block) {
    return last_block <= nx / w ? last_block * w : nx;
}

// Pass along x over the rows of one strip, all in step. Position p of the
// ring is pixel p - m + 1; the strip streams through a ring of two blocks of
// w positions: block c + 1 is fetched from u, block c then gets its results
// and goes back to u, block c + 1 gets its suffixes.
//
// The delicate facts:
// - Results go back into u while later blocks are not yet fetched. That is
//   sound because fetching block c + 1 reads pixels up to (c + 2) w - m,
//   while the results of block c land on pixels up to (c + 1) w, and the
//   next fetch starts at pixel (c + 2) w - m + 1 > (c + 1) w: the pass never
//   re-reads a column it has finished.
// - A band of blocks is cut from the same grid of blocks as the whole
//   image, so each of its results is the same computation on the same
//   values; in place, the values left and right of it come from the halo.
//   The last block fetched gets never_wins beyond the band's last m
//   columns: no result of the band uses those positions.
// - Read from another matrix, the pass only writes u, so nothing of the
//   above is needed: it is the same computation on a copy made as it goes.
// - finished(i) is called once for every column i of the band, in
//   increasing order, as soon as column i holds its results for every row
//   of the strip; the caller may then change that column (the pass along y
//   does).
template <typename V, typename Count, typename Finished>
void filter_row_strip(const row_strip<Count>& strip, image_matrix<float> u, float* ring, Finished finished) {
    // Short runs lie in different column blocks, so the hardware cannot
    // guess the next one: ask for the run a few columns ahead.
    constexpr long columns_ahead = 4;
    constexpr long line_floats = 16;  // one 64-byte cache line
    const long nx = strip.nx, m = strip.m, j0 = strip.j0, count = strip.rows, stride = strip.stride;
    const long bundles = (count + lanes - 1) / lanes;
    const long used = bundles * lanes;
    const long w = 2 * m + 1;
    const bool prefetch = count <= most_strip_rows;
    const long first = strip.first_block * w + 1;
    const long last = band_last_column(nx, w, strip.last_block);
    const image_matrix<float> source = strip.source != nullptr ? strip.source : u;
    const bool in_place = source == u;
    CHECK_INVARIANT(m >= 1 && m <= nx - 1 && used <= stride && first <= last);
    CHECK_INVARIANT(!in_place || strip.halo != nullptr || (first == 1 && last == nx));
    long last_finished = first - 1;

    // Positions p0 ... p0 + w - 1 into slot.
    auto fetch = [&](long p0, float* slot) {
        for (long t = 0; t < w; ++t) {
            float* to = slot + t * stride;
            const long i = p0 + t - m + 1;
            if (i < 1 || i > nx || i > last + m) {
                std::fill(to, to + used, V::Order::never_wins);
                continue;
            }
            const float* from = nullptr;
            if (in_place && i < first) {
                from = strip.halo[i - (first - m)] + (j0 - 1);
            } else if (in_place && i > last) {
                from = strip.halo[m + (i - last - 1)] + (j0 - 1);
            } else {
                CHECK_INVARIANT(!in_place || i > last_finished);
                if (prefetch && i + columns_ahead <= last)
                    for (long k = 0; k < count; k += line_floats)
                        __builtin_prefetch(source[i + columns_ahead] + j0 + k);
                from = source[i] + j0;
            }
            copy_run(to, from, strip.rows);
            std::fill(to + count, to + used, V::Order::never_wins);
        }
    };

    float* slot[2] = {ring, ring + w * stride};
    fetch(strip.first_block * w, slot[0]);
    suffix_extremes<V>(slot[0], stride, bundles, w);
    for (long c = strip.first_block; c * w < last; ++c) {
        float* block = slot[(c - strip.first_block) % 2];
        float* next = slot[(c - strip.first_block + 1) % 2];
        fetch((c + 1) * w, next);
        window_extremes<V>(block, next, stride, bundles, w);
        // Position s of block c is the result for pixel c w + s + 1; the
        // last block holds only the pixels that remain.
        const long results = std::min(w, last - c * w);
        CHECK_INVARIANT(results >= 1);  // no block is fetched in vain
        for (long t = 0; t < results; ++t) {
            const long i = c * w + t + 1;
            CHECK_INVARIANT(i == last_finished + 1);
            copy_run(u[i] + j0, block + t * stride, strip.rows);
            last_finished = i;
            finished(i);
        }
        suffix_extremes<V>(next, stride, bundles, w);
    }
    CHECK_INVARIANT(last_finished == last);
}

// Copies a tile of `lanes` x `lanes` values between column-major and
// lane-major order: to[a * lanes + b] = from[b][a].
inline void transpose_tile(const float* const* from, float* to) {
#if defined(__SSE2__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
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
inline void untranspose_tile(const float* from, float* const* to) {
#if defined(__SSE2__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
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

// Pass along y over columns i0 ... i0 + count - 1 (count <= lanes), through
// x, which holds `positions` positions of a bundle: the columns are turned
// into lanes tile by tile, filtered whole, and turned back.
template <typename V>
void filter_column_bundle(long ny, long i0, long count, long m, long positions, image_matrix<float> u, float* x) {
    constexpr long stride = lanes;
    CHECK_INVARIANT(count >= 1 && count <= lanes && m >= 1 && m <= ny - 1);
    CHECK_INVARIANT(positions == line_positions(ny, 2 * m + 1));
    // The previous bundle left its results in the pads.
    std::fill(x, x + m * stride, V::Order::never_wins);
    std::fill(x + (m + ny) * stride, x + positions * stride, V::Order::never_wins);
    float* line = x + m * stride;
    const long whole = count == lanes ? ny / lanes * lanes : 0;  // rows that fill whole tiles
    for (long j = 0; j < whole; j += lanes) {
        const float* rows[lanes];
        for (long b = 0; b < lanes; ++b) rows[b] = u[i0 + b] + 1 + j;
        transpose_tile(rows, line + j * stride);
    }
    for (long j = whole; j < ny; ++j)
        for (long b = 0; b < lanes; ++b) line[j * stride + b] = b < count ? u[i0 + b][j + 1] : V::Order::never_wins;

    filter_lanes<V>(x, ny, m);

    for (long j = 0; j < whole; j += lanes) {
        float* rows[lanes];
        for (long b = 0; b < lanes; ++b) rows[b] = u[i0 + b] + 1 + j;
        untranspose_tile(x + j * stride, rows);
    }
    for (long j = whole; j < ny; ++j)
        for (long b = 0; b < count; ++b) u[i0 + b][j + 1] = x[j * stride + b];
}

// run(rows) with rows as a constant the compiler knows, for every strip
// height choose_schedule picks (multiples of lanes up to most_strip_rows);
// any other height would still run, only slower.
template <typename Run>
void with_known_rows(long rows, Run run) {
    static_assert(most_strip_rows == 8 * lanes, "one case per height");
    switch (rows / lanes) {
        case 1: return run(std::integral_constant<long, 1 * lanes>{});
        case 2: return run(std::integral_constant<long, 2 * lanes>{});
        case 3: return run(std::integral_constant<long, 3 * lanes>{});
        case 4: return run(std::integral_constant<long, 4 * lanes>{});
        case 5: return run(std::integral_constant<long, 5 * lanes>{});
        case 6: return run(std::integral_constant<long, 6 * lanes>{});
        case 7: return run(std::integral_constant<long, 7 * lanes>{});
        case 8: return run(std::integral_constant<long, 8 * lanes>{});
        default: return run(rows);
    }
}

// Strips first ... last - 1 of the pass along x in strips of rows (strip k
// begins at row 1 + k s.strip_rows; the last one holds the rows that
// remain), through a ring of s.ring_length values.
template <typename V>
void filter_strips(long nx, long ny, const schedule& s, image_matrix<float> u, long first, long last, float* ring) {
    CHECK_INVARIANT(!s.in_step && s.row_m > 0);
    for (long k = first; k < last; ++k) {
        const long j0 = 1 + k * s.strip_rows;
        if (j0 + s.strip_rows - 1 <= ny) {
            with_known_rows(s.strip_rows, [&](auto rows) {
                filter_row_strip<V>(row_strip<decltype(rows)>{nx, s.row_m, j0, rows, s.ring_stride}, u, ring,
                                    [](long) {});
            });
        } else {
            filter_row_strip<V>(row_strip<long>{nx, s.row_m, j0, ny - j0 + 1, s.ring_stride}, u, ring, [](long) {});
        }
    }
}

// Bundles first ... last - 1 of the pass along y (bundle k holds columns
// 1 + k lanes onward, the last one those that remain), through a line of
// s.column_length values.
template <typename V>
void filter_bundles(long nx, long ny, const schedule& s, image_matrix<float> u, long first, long last, float* line) {
    CHECK_INVARIANT(s.column_m > 0);
    for (long k = first; k < last; ++k) {
        const long i0 = 1 + k * lanes;
        filter_column_bundle<V>(ny, i0, std::min(lanes, nx - i0 + 1), s.column_m, s.column_positions, u, line);
    }
}

// Whole columns in step (s.in_step) through `scratch`, which holds the
// scratch_length values of s: the pass along x over the blocks first_block
// ... last_block - 1 (the whole image by default; a band: row_strip), read
// from source (u by default), and the pass along y over the band's columns,
// a bundle of them as soon as its last column is finished, so that the band
// crosses the memory bus once each way. The pass along y takes each column
// on its own, so bundles that begin where the band does give the same
// values as those of the whole image.
template <typename V>
void filter_band_in_step(long nx, long ny, const schedule& s, image_matrix<float> u, float* scratch,
                         long first_block = 0, long last_block = long{1} << 62,
                         image_matrix<float> source = nullptr, const float* const* halo = nullptr) {
    CHECK_INVARIANT(s.in_step);
    // The ring last: a step that wrote past a block of it would leave the
    // storage, which the sanitizer build reports, instead of landing
    // unseen in the column line.
    float* column_line = scratch;
    float* ring = scratch + s.column_length;
    const long w = 2 * s.row_m + 1;
    const long first = first_block * w + 1, last = band_last_column(nx, w, last_block);
    long next_column = first;  // first column of the band not yet through the pass along y
    auto columns_through = [&](long finished) {
        if (s.column_m == 0) return;
        while (next_column <= finished && (finished - next_column + 1 >= lanes || finished == last)) {
            const long count = std::min(lanes, finished - next_column + 1);
            filter_column_bundle<V>(ny, next_column, count, s.column_m, s.column_positions, u, column_line);
            next_column += count;
        }
    };
    filter_row_strip<V>(row_strip<long>{nx, s.row_m, 1, ny, s.ring_stride, first_block, last_block, source, halo}, u,
                        ring, columns_through);
    CHECK_INVARIANT(s.column_m == 0 || next_column == last + 1);
}

// Erosion or dilation (by V::Order) of the whole image in `scratch`, which
// holds the scratch_length(nx, ny, m, in_step_limit) values of its schedule.
template <typename V, typename M>
void filter_image_in(long nx, long ny, M m, image_matrix<float> u, long in_step_limit, float* scratch) {
    const schedule s = choose_schedule(nx, ny, m, in_step_limit);
    if (s.in_step) {
        filter_band_in_step<V>(nx, ny, s, u, scratch);
        return;
    }
    // The column line first, the ring last, as in step.
    float* ring = scratch + s.column_length;
    if (s.row_m > 0) {
        const long whole = ny / s.strip_rows * s.strip_rows;  // rows in whole strips
        with_known_rows(s.strip_rows, [&](auto rows) {
            for (long j0 = 1; j0 <= whole; j0 += rows)
                filter_row_strip<V>(row_strip<decltype(rows)>{nx, s.row_m, j0, rows, s.ring_stride}, u, ring,
                                    [](long) {});
        });
        if (whole < ny)
            filter_row_strip<V>(row_strip<long>{nx, s.row_m, whole + 1, ny - whole, s.ring_stride}, u, ring, [](long) {});
    }
    if (s.column_m > 0)
        for (long i0 = 1; i0 <= nx; i0 += lanes)
            filter_column_bundle<V>(ny, i0, std::min(lanes, nx - i0 + 1), s.column_m, s.column_positions, u, scratch);
}

// The scratch one call takes, in grey values: one request of this many.
template <typename M>
long scratch_length(long nx, long ny, M m, long in_step_limit) {
    const schedule s = choose_schedule(nx, ny, m, in_step_limit);
    return s.ring_length + s.column_length;
}

// Erosion or dilation (by V::Order) of the whole image, with one request of
// scratch storage, given back before return.
template <typename V, typename M>
void filter_image(long nx, long ny, M m, image_matrix<float> u, long in_step_limit) {
    if (nx < 1 || ny < 1 || !filters(m)) return;  // no pixels, or every window is its pixel
    const long length = scratch_length(nx, ny, m, in_step_limit);
    CHECK_INVARIANT(length <= scratch_bound(nx, ny));
    float* scratch = nullptr;
    alloc_vector(&scratch, length);
    filter_image_in<V>(nx, ny, m, u, in_step_limit, scratch);
    disalloc_vector(scratch, length);
}

}  // namespace grey::blockwise
