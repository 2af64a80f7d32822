#include "morphology/element_rectangle.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "morphology/block_recurrence.hpp"
#include "morphology/block_schedule.hpp"
#include "morphology/check_invariant.hpp"
#include "threads/cpu_features.hpp"
#include "morphology/extreme_order.hpp"
#include "morphology/worker_scratch.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

using blockwise::lanes;

bool sweep_everywhere = false;

// Rows in a strip at most: runs of 1 KiB a column, which the memory serves
// far better than short ones. On 4096 x 4096 on 15 CPUs, in turns on a
// quiet machine, strips of 128 rows took 1.2 to 1.4 x the time of 256 at
// rectangle:201x3 and 201x17, strips of 64 about 1.7 x; on one CPU 128
// was the faster (0.82 against 1.02 x rectangle:3x3), both well within it.
constexpr long most_rows = 320;
constexpr long least_band_rows = 2 * lanes;

// The ring of one participant at most, in grey values (2 MiB): strips are
// cut shorter where a wide window needs it, down to least_rows; a window
// too wide for those takes the blockwise form. On 4096 x 4096 on 15 CPUs,
// strips of 48 rows (rectangle:4001x3) took about a third more time than
// the blockwise form, of 112 (2001x3) about as much.
constexpr long most_ring_values = 1L << 19;
constexpr long least_rows = 6 * lanes;

// Rows per strip for a window of w columns: the most, in whole bundles,
// whose ring keeps within most_ring_values; 0 where none does.
long rows_for(long w) {
    for (long rows = most_rows; rows >= least_rows; rows -= lanes)
        if (2 * w * (rows + lanes) <= most_ring_values) return rows;
    return 0;
}

struct sweep {
    long nx, ny;
    long mx, my;      // half-sizes cut to the image
    long w;           // 2 mx + 1, the block of the pass along x
    long stride;      // floats from one position of the ring to the next
    long rows;        // rows per strip
    image_matrix<float> from, to;
    // In place with more than one band: for each band edge b (the first row
    // of band b, b >= 1), rows edge_row - my ... edge_row + my - 1 of every
    // column as they were before any band changed them, column i at
    // edges[b - 1] + (i - 1) 2 my.
    std::unique_ptr<float*[]> edges;
    long edge_values() const { return nx * 2 * my; }
    // Scratch of one participant: the ring, the carry, and a column of the
    // pass along y with its result.
    long ring_values() const { return 2 * w * stride; }
    long column_values() const { return rows + 2 * my + 2 * lanes; }
    long scratch_values() const { return ring_values() + edge_values() + 2 * column_values(); }
};

// Bands of rows as even as whole rows allow: a band of whole strips would
// leave one thread two strips where 16 strips meet 15 threads.
long band_first_row(const sweep& s, long shares, long band) { return 1 + share_start(s.ny, shares, band); }

// Bands for the run's threads: one each, no more, since a band pays for
// the 2 my rows of its carry and short strips cost more per row than tall
// ones; each band at least least_band_rows tall and taller than the carry.
long band_count(const sweep& s) {
    const long least = std::max(least_band_rows, 2 * s.my + 1);
    const long bands = shares_for(std::max(s.ny / least, 1L), least * s.nx);
    return std::min(bands, work_threads());
}

// The pass along x over `rows` rows of a strip (rows <= s.rows):
// fetch(i, run) puts those rows of column i into run, emit(i, run) takes
// the results for column i, the columns in increasing order. Position p of
// the ring is column p - mx + 1; a column is emitted only after every
// column it reads has been fetched, and no column is fetched after it is
// emitted (block_schedule.hpp shows why), so emit may change column i.
template <typename V, typename Fetch, typename Emit>
void across_strip(const sweep& s, long rows, float* ring, Fetch fetch, Emit emit) {
    const long nx = s.nx, mx = s.mx, w = s.w, stride = s.stride;
    const long bundles = (rows + lanes - 1) / lanes, used = bundles * lanes;
    CHECK_INVARIANT(rows >= 1 && used <= stride && mx >= 1 && mx <= nx - 1);
    auto fetch_block = [&](long p0, float* slot) {
        for (long t = 0; t < w; ++t) {
            float* run = slot + t * stride;
            const long i = p0 + t - mx + 1;
            if (i < 1 || i > nx) {
                std::fill(run, run + used, V::Order::never_wins);
                continue;
            }
            fetch(i, run);
            std::fill(run + rows, run + used, V::Order::never_wins);
        }
    };
    float* slot[2] = {ring, ring + w * stride};
    fetch_block(0, slot[0]);
    blockwise::suffix_extremes<V>(slot[0], stride, bundles, w);
    for (long c = 0; c * w < nx; ++c) {
        float* block = slot[c % 2];
        float* next = slot[(c + 1) % 2];
        fetch_block((c + 1) * w, next);
        blockwise::window_extremes<V>(block, next, stride, bundles, w);
        const long results = std::min(w, nx - c * w);
        for (long t = 0; t < results; ++t) emit(c * w + t + 1, block + t * stride);
        blockwise::suffix_extremes<V>(next, stride, bundles, w);
    }
}

// The extreme of column[r ... r + 2 my], r = 0 ... rows - 1, through the
// extremes over 2, 4, 8 ... values, each made from the one before: the
// window's cost grows with the logarithm of its height. column and spare
// both hold rows + 2 my values and are both overwritten; the result is in
// the one returned.
template <typename Order>
inline float* along_column(float* column, float* spare, long rows, long my) {
    const long window = 2 * my + 1;
    long width = 1, n = rows + 2 * my;  // column[r] holds the extreme of `width` values from r
    float* __restrict a = column;
    float* __restrict b = spare;
    while (2 * width <= window) {
        n -= width;
        for (long r = 0; r < n; ++r) {
            float v = a[r];
            Order::keep_better(v, a[r + width]);
            b[r] = v;
        }
        std::swap(a, b);
        width *= 2;
    }
    if (const long rest = window - width; rest > 0) {
        for (long r = 0; r < rows; ++r) {
            float v = a[r];
            Order::keep_better(v, a[r + rest]);
            b[r] = v;
        }
        std::swap(a, b);
    }
    return a;
}

// Band `band` of `shares`: its strips, through its scratch.
template <typename V>
void sweep_band(const sweep& s, long shares, long band, float* scratch) {
    using Order = typename V::Order;
    const long nx = s.nx, ny = s.ny, my = s.my, halo = 2 * my;
    const long r0 = band_first_row(s, shares, band);
    const long r1 = band + 1 < shares ? band_first_row(s, shares, band + 1) - 1 : ny;
    float* const ring = scratch;
    float* const carry = ring + s.ring_values();
    float* const column = carry + s.edge_values();
    float* const out = column + s.column_values();
    // The copies of the rows about this band's edges, where there are any.
    const float* top = band > 0 && s.edges != nullptr ? s.edges[band - 1] : nullptr;
    const float* bottom = band + 1 < shares && s.edges != nullptr ? s.edges[band] : nullptr;
    const long top_lo = r0 - my, top_hi = r0 + my - 1, bottom_lo = r1 + 1 - my, bottom_hi = r1 + my;
    CHECK_INVARIANT(top == nullptr || bottom == nullptr || top_hi < bottom_lo);

    // Rows j ... j + count - 1 of column i: beyond the image the value that
    // never wins, about an edge from its copy, elsewhere from the image.
    // Runs of different columns lie far apart, so the hardware cannot guess
    // the next one: ask for the run a few columns ahead, line by line.
    constexpr long columns_ahead = 4, line_floats = 16;
    auto rows_of = [&](long i, long j, long count, float* run) {
        const long end = j + count;
        if (i + columns_ahead <= nx)
            for (long k = std::max(j, 1L); k < std::min(end, ny + 1); k += line_floats)
                __builtin_prefetch(s.from[i + columns_ahead] + k);
        while (j < end) {
            long n = 0;
            const float* source = nullptr;
            if (j < 1 || j > ny) {
                n = (j < 1 ? std::min(end, 1L) : end) - j;
                std::fill(run, run + n, Order::never_wins);
            } else if (top != nullptr && j >= top_lo && j <= top_hi) {
                n = std::min(end, top_hi + 1) - j;
                source = top + (i - 1) * halo + (j - top_lo);
            } else if (bottom != nullptr && j >= bottom_lo && j <= bottom_hi) {
                n = std::min(end, bottom_hi + 1) - j;
                source = bottom + (i - 1) * halo + (j - bottom_lo);
            } else {
                long stop = std::min(end, ny + 1);
                if (top != nullptr && top_lo > j) stop = std::min(stop, top_lo);
                if (bottom != nullptr && bottom_lo > j) stop = std::min(stop, bottom_lo);
                n = stop - j;
                source = s.from[i] + j;
            }
            if (source != nullptr) std::memcpy(run, source, static_cast<std::size_t>(n) * sizeof(float));
            j += n;
            run += n;
        }
    };

    // The carry: the pass along x for rows r0 - my ... r0 + my - 1.
    across_strip<V>(
            s, halo, ring, [&](long i, float* run) { rows_of(i, top_lo, halo, run); },
            [&](long i, const float* run) {
                std::memcpy(carry + (i - 1) * halo, run, static_cast<std::size_t>(halo) * sizeof(float));
            });
    // The band's rows in strips of at most s.rows, all about as tall.
    const long band_rows = r1 - r0 + 1, strips = (band_rows + s.rows - 1) / s.rows;
    for (long k = 0; k < strips; ++k) {
        const long j0 = r0 + share_start(band_rows, strips, k);
        const long rows = share_start(band_rows, strips, k + 1) - share_start(band_rows, strips, k);
        const auto bytes = static_cast<std::size_t>(rows) * sizeof(float);
        auto fetch = [&](long i, float* run) { rows_of(i, j0 + my, rows, run); };
        // Column i of the pass along x for rows j0 - my ... j0 + rows - 1 + my:
        // the carry, then this strip's results.
        across_strip<V>(s, rows, ring, fetch, [&](long i, const float* run) {
            float* kept = carry + (i - 1) * halo;
            std::memcpy(column, kept, static_cast<std::size_t>(halo) * sizeof(float));
            std::memcpy(column + halo, run, bytes);
            std::memcpy(kept, column + rows, static_cast<std::size_t>(halo) * sizeof(float));
            std::memcpy(s.to[i] + j0, along_column<Order>(column, out, rows, my), bytes);
        });
    }
}

template <typename Order>
void bands_portable(const sweep& s, long shares, long first, long last, float* scratch) {
    for (long band = first; band < last; ++band) sweep_band<blockwise::vectors<Order, 4>>(s, shares, band, scratch);
}

#if defined(GREY_WIDEST_VECTORS)
// The same loops in vectors of eight for processors with AVX2, chosen at
// run time.
template <typename Order>
__attribute__((target("avx2"), flatten)) void bands_avx2(const sweep& s, long shares, long first, long last,
                                                         float* scratch) {
    for (long band = first; band < last; ++band) sweep_band<blockwise::vectors<Order, 8>>(s, shares, band, scratch);
}
#endif

template <typename Order>
bool filter_in_sweep(long nx, long ny, half_sizes m, image_matrix<float> from, image_matrix<float> to) {
    if (!sweep_takes(nx, ny, m)) return false;
    sweep s{};
    s.nx = nx;
    s.ny = ny;
    s.mx = std::min(m.x, nx - 1);
    s.my = std::min(m.y, ny - 1);
    s.w = 2 * s.mx + 1;
    // A spare cache line a position, so that a block's walk through the
    // ring does not keep to a few cache sets (block_schedule.hpp).
    s.rows = rows_for(s.w);
    s.stride = s.rows + lanes;
    s.from = from;
    s.to = to;
    auto bands = bands_portable<Order>;
#if defined(GREY_WIDEST_VECTORS)
    if (widest_vectors_run()) bands = bands_avx2<Order>;
#endif
    const long length = s.scratch_values();
    float* scratch = nullptr;
    alloc_vector(&scratch, length);
    long shares = band_count(s);
    // The workers' scratch, and in place the copies about the band edges,
    // from the heap; where any of it cannot be had, one band on the
    // calling thread, which needs neither.
    const long participants = participants_for(shares);
    worker_scratch own;
    const bool copies = from == to;
    bool had = shares > 1 &&
               obtain_worker_scratch(own, scratch, participants, static_cast<std::size_t>(length) * sizeof(float));
    if (had && copies) {
        s.edges.reset(new (std::nothrow) float*[static_cast<std::size_t>(shares - 1)]());
        had = s.edges != nullptr;
        const auto bytes = static_cast<std::size_t>(s.edge_values()) * sizeof(float);
        for (long b = 0; had && b < shares - 1; ++b) had = (s.edges[b] = static_cast<float*>(std::malloc(bytes))) != nullptr;
    }
    if (had) {
        if (copies)
            for_each_share(shares - 1, shares - 1, [&](long, long first, long last, long) {
                for (long b = first; b < last; ++b) {
                    const long row = band_first_row(s, shares, b + 1), lo = row - s.my;
                    const long hi = std::min(row + s.my - 1, ny);
                    const auto bytes = static_cast<std::size_t>(hi - lo + 1) * sizeof(float);
                    for (long i = 1; i <= nx; ++i) std::memcpy(s.edges[b] + (i - 1) * 2 * s.my, from[i] + lo, bytes);
                }
            });
        for_each_share(shares, shares, [&](long, long first, long last, long participant) {
            bands(s, shares, first, last, own.own[participant]);
        });
    } else {
        if (s.edges != nullptr) {
            for (long b = 0; b < shares - 1; ++b) std::free(s.edges[b]);
            s.edges.reset();
        }
        shares = 1;
        bands(s, 1, 0, 1, scratch);
    }
    if (s.edges != nullptr)
        for (long b = 0; b < shares - 1; ++b) std::free(s.edges[b]);
    disalloc_vector(scratch, length);
    return true;
}

}  // namespace

bool sweep_takes(long nx, long ny, half_sizes m) {
    if (nx < 2 || ny < 2) return false;
    const long my = std::min(m.y, ny - 1);
    const long mx = std::min(m.x, nx - 1);
    if (mx < 1 || my < 1 || my > sweep_most_half_y || rows_for(2 * mx + 1) == 0) return false;
    return sweep_everywhere || !blockwise::choose_schedule(nx, ny, m, blockwise_options{}.in_step_limit).in_step;
}

void set_sweep_everywhere(bool every) { sweep_everywhere = every; }

bool erosion_in_sweep(long nx, long ny, half_sizes m, image_matrix<float> from, image_matrix<float> to) {
    return filter_in_sweep<smaller>(nx, ny, m, from, to);
}

bool dilation_in_sweep(long nx, long ny, half_sizes m, image_matrix<float> from, image_matrix<float> to) {
    return filter_in_sweep<larger>(nx, ny, m, from, to);
}

}  // namespace grey
