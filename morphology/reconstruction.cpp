// Reconstruction by the hybrid of two raster scans and a queue: L. Vincent,
// "Morphological grayscale reconstruction in image analysis: applications
// and efficient algorithms", IEEE Transactions on Image Processing 2(2),
// 1993; its queue taken in order of value, as in K. Robinson and P. F.
// Whelan, "Efficient morphological reconstruction: a downhill filter",
// Pattern Recognition Letters 25(15), 2004.
//
// The forward scan takes every pixel, in the order the image is held
// (column by column, each from the top), to the extreme of itself and its
// neighbours already scanned, limited by the mask; the backward scan does the
// same in the opposite order. Both only ever raise (lower) the marker towards
// the result, never past it. A pixel that could still raise a neighbour is
// then a seed, and the queue carries the seeds' values, the highest first
// (the lowest for erosion), as far as they go: a pixel leaves the queue with
// its final value, and enters it again only when a neighbour improves it, so
// at most once for each of its neighbours, whatever the length of the paths.
// A first-in first-out queue would lower a pixel again each time a lower
// value arrived by a longer path (20 s on 4096 x 4096 random bytes).
//
// Threads: the scans run in tiles of a band of columns by a block of rows,
// a diagonal of tiles at a time, each tile after the one to its left and the
// one above it (below and right for the backward scan); a tile leaves out the
// one diagonal neighbour that lies in a tile not yet scanned. That only
// leaves more for the queue: the scans may do any part of the work, since the
// seeds are taken against every neighbour. Then every band of columns (two
// a thread) runs a queue of its own, in steps of value and rounds of a
// budget of entries, with an exchange of the rows of the bands' edge columns
// that moved between rounds (propagate_in_bands), so that the pixels are
// still taken mostly once each, in order of value, on every thread. Only
// where a front crosses the bands more often than the rounds allow (a
// corridor that winds through the whole image) or a band's queue overflows
// are the seeds over the whole image gathered on every thread and carried by
// one queue on one thread; they are then taken against every neighbour
// afresh, since a band may stop with a pixel still to hand to the band
// beside it through a corner (reconstruction_fronts_test.cpp).
#include "morphology/reconstruction.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

#include "morphology/chunk_queue.hpp"
#include "outlets/progress.hpp"
#include "morphology/seed_pixels.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

// Both directions in one: `up` for reconstruction by dilation.
template <bool up>
struct toward {
    static float lift(float a, float b) { return up ? std::max(a, b) : std::min(a, b); }
    static float cap(float a, float b) { return up ? std::min(a, b) : std::max(a, b); }
    // Whether b would move a: b lies beyond a in the direction of the work.
    static bool short_of(float a, float b) { return up ? a < b : a > b; }
};

struct tile {
    long first_column, last_column, first_row, last_row;
};

// The forward scan of one tile; the tiles to its left and above are done.
template <bool up>
void forward_tile(const tile& t, bool cross, image_matrix<float> mask, image_matrix<float> marker) {
    using d = toward<up>;
    const long r0 = t.first_row, r1 = t.last_row;
    for (long i = t.first_column; i <= t.last_column; ++i) {
        float* J = marker[i];
        const float* I = mask[i];
        if (i > 1) {
            const float* P = marker[i - 1];
            if (cross) {
                for (long j = r0; j <= r1; ++j) J[j] = d::lift(J[j], P[j]);
            } else {
                // (i - 1, r1 + 1) lies in a tile not yet scanned.
                for (long j = r0; j <= r1; ++j) {
                    float v = d::lift(J[j], P[j]);
                    if (j > 1) v = d::lift(v, P[j - 1]);
                    if (j < r1) v = d::lift(v, P[j + 1]);
                    J[j] = v;
                }
            }
        }
        float run = d::cap(r0 > 1 ? d::lift(J[r0], J[r0 - 1]) : J[r0], I[r0]);
        J[r0] = run;
        for (long j = r0 + 1; j <= r1; ++j) J[j] = run = d::cap(d::lift(J[j], run), I[j]);
    }
}

// The backward scan of one tile; the tiles to its right and below are done.
template <bool up>
void backward_tile(const tile& t, long nx, long ny, bool cross, image_matrix<float> mask,
                   image_matrix<float> marker) {
    using d = toward<up>;
    const long r0 = t.first_row, r1 = t.last_row;
    for (long i = t.last_column; i >= t.first_column; --i) {
        float* J = marker[i];
        const float* I = mask[i];
        if (i < nx) {
            const float* N = marker[i + 1];
            if (cross) {
                for (long j = r0; j <= r1; ++j) J[j] = d::lift(J[j], N[j]);
            } else {
                // (i + 1, r0 - 1) lies in a tile not yet scanned.
                for (long j = r0; j <= r1; ++j) {
                    float v = d::lift(J[j], N[j]);
                    if (j > r0) v = d::lift(v, N[j - 1]);
                    if (j < ny) v = d::lift(v, N[j + 1]);
                    J[j] = v;
                }
            }
        }
        float run = d::cap(r1 < ny ? d::lift(J[r1], J[r1 + 1]) : J[r1], I[r1]);
        J[r1] = run;
        for (long j = r1 - 1; j >= r0; --j) J[j] = run = d::cap(d::lift(J[j], run), I[j]);
    }
}

// Both scans over bands x blocks tiles, a diagonal of tiles at a time.
template <bool up>
void scan_both_ways(long nx, long ny, bool cross, image_matrix<float> mask, image_matrix<float> marker) {
    // A band a thread, and four blocks a band to keep most threads busy
    // while the diagonals fill and empty; one thread scans the image as one
    // tile.
    const long bands = std::min(shares_for(nx, 4 * ny), work_threads());
    const long blocks = bands == 1 ? 1 : std::min(ny, 4 * bands);
    const long diagonals = bands + blocks - 1;
    auto tile_at = [&](long band, long block) {
        return tile{share_start(nx, bands, band) + 1, share_start(nx, bands, band + 1),
                    share_start(ny, blocks, block) + 1, share_start(ny, blocks, block + 1)};
    };
    auto run_diagonal = [&](long k, bool forward) {
        const long first_band = std::max(0L, k - blocks + 1), last_band = std::min(bands - 1, k);
        const long tiles = last_band - first_band + 1;
        for_each_share(tiles, tiles, [&](long s, long, long, long) {
            const tile t = tile_at(first_band + s, k - first_band - s);
            if (forward) forward_tile<up>(t, cross, mask, marker);
            else backward_tile<up>(t, nx, ny, cross, mask, marker);
        });
    };
    for (long k = 0; k < diagonals; ++k) run_diagonal(k, true);
    for (long k = diagonals - 1; k >= 0; --k) run_diagonal(k, false);
}

// Calls emit(j) for each pixel of column i whose value would still move a
// neighbour in columns first ... last that its mask lets move. No comparison
// waits on another: on a random image half of them go either way.
template <bool up, typename Emit>
void spreading_pixels(long first, long last, long ny, bool cross, image_matrix<float> mask,
                      image_matrix<float> marker, long i, Emit emit) {
    using d = toward<up>;
    const float* J = marker[i];
    const float* I = mask[i];
    const float* JL = i > first ? marker[i - 1] : nullptr;
    const float* IL = i > first ? mask[i - 1] : nullptr;
    const float* JR = i < last ? marker[i + 1] : nullptr;
    const float* IR = i < last ? mask[i + 1] : nullptr;
    for (long j = 1; j <= ny; ++j) {
        const float v = J[j];
        auto moves = [v](float q, float m) { return d::short_of(q, v) & d::short_of(q, m); };
        const bool top = j > 1, bottom = j < ny;
        bool spreads = (top && moves(J[j - 1], I[j - 1])) | (bottom && moves(J[j + 1], I[j + 1]));
        if (JL != nullptr) {
            spreads |= moves(JL[j], IL[j]);
            if (!cross) spreads |= (top && moves(JL[j - 1], IL[j - 1])) | (bottom && moves(JL[j + 1], IL[j + 1]));
        }
        if (JR != nullptr) {
            spreads |= moves(JR[j], IR[j]);
            if (!cross) spreads |= (top && moves(JR[j - 1], IR[j - 1])) | (bottom && moves(JR[j + 1], IR[j + 1]));
        }
        if (spreads) emit(j);
    }
}

constexpr long prefetch_distance = 6;

// The neighbours of propagate's bits, as offsets of column and row: above,
// below, the three to the left, the three to the right.
constexpr int neighbour_column[8] = {0, 0, -1, -1, -1, 1, 1, 1};
constexpr int neighbour_row[8] = {-1, 1, 0, -1, 1, 0, -1, 1};

// The rows of an edge column that moved in a round: the least and the
// greatest, so that the band beside looks at those alone.
struct row_range {
    long lo = LONG_MAX, hi = 0;
    void add(long j) { add(row_range{j, j}); }
    void add(const row_range& r) {
        lo = std::min(lo, r.lo);
        hi = std::max(hi, r.hi);
    }
    bool empty() const { return lo > hi; }
};

// The values of the queue's entries carried to their neighbours in columns
// first ... last, from the highest down (the lowest up), as far as the key
// `through`: a pixel taken off the queue holds the value its key says, and
// the stale entries of a pixel improved since it was queued are passed
// over. Returns how many entries it carried, and adds to `edge_rows` (where
// given) the rows that moved in column first and in column last; a queue
// that overflows ends it early, and so does carrying `budget` entries.
template <bool up, typename Queue>
long propagate(long first, long last, long ny, bool cross, image_matrix<float> mask, image_matrix<float> marker,
               const pixel_queue& codec, Queue* levels, std::uint32_t through = UINT32_MAX, row_range* edge_rows = nullptr,
               long budget = LONG_MAX) {
    using d = toward<up>;
    auto priority = [](float v) { return up ? ~order_key(v) : order_key(v); };
    std::uint32_t key = 0;
    std::uint64_t word = 0;
    bool room = true;
    long carried = 0;
    while (room && carried < budget) {
        if (through != UINT32_MAX && !(levels->least(&key) && key <= through)) break;
        if (!levels->pop(&key, &word)) break;
        long i = 0, j = 0;
        codec.pixel_of(word, &i, &j);
        // The pixels of the next few entries lie anywhere in the image: their
        // cache lines are asked for now, so that the misses overlap.
        if (std::uint64_t next = 0; levels->pixel_ahead(prefetch_distance, &next)) {
            long a = 0, b = 0;
            codec.pixel_of(next, &a, &b);
            for (long c = std::max(a - 1, first); c <= std::min(a + 1, last); ++c) {
                __builtin_prefetch(marker[c] + b, 1);
                __builtin_prefetch(mask[c] + b);
            }
        }
        const float v = marker[i][j];
        if (priority(v) != key) continue;
        ++carried;
        // Every neighbour is weighed before any is moved, with no branch on
        // a comparison: on a random image each goes either way, and half the
        // entries move nothing. A column outside the band is read as the
        // pixel's own, and a row outside the image as the pixel's row, so
        // that every read stays in the band and off the border; the bits of
        // the corners so read are cleared, and a neighbour above, below or
        // beside so read is the pixel itself, which never moves.
        const bool left = i > first, right = i < last, top = j > 1, bottom = j < ny;
        const long above = top ? j - 1 : j, below = bottom ? j + 1 : j;
        const float* const JL = marker[left ? i - 1 : i];
        const float* const IL = mask[left ? i - 1 : i];
        const float* const J = marker[i];
        const float* const I = mask[i];
        const float* const JR = marker[right ? i + 1 : i];
        const float* const IR = mask[right ? i + 1 : i];
        auto moves = [v](float q, float m) { return static_cast<unsigned>(d::short_of(q, v) & (q != m)); };
        unsigned bits =
            moves(J[above], I[above]) | moves(J[below], I[below]) << 1 | moves(JL[j], IL[j]) << 2 | moves(JR[j], IR[j]) << 5;
        if (!cross)
            bits |= (moves(JL[above], IL[above]) & left & top) << 3 | (moves(JL[below], IL[below]) & left & bottom) << 4 |
                    (moves(JR[above], IR[above]) & right & top) << 6 | (moves(JR[below], IR[below]) & right & bottom) << 7;
        for (; bits != 0; bits &= bits - 1) {
            const int k = std::countr_zero(bits);
            const long a = i + neighbour_column[k], b = j + neighbour_row[k];
            float& q = marker[a][b];
            q = d::cap(v, mask[a][b]);
            // The entry just made is as likely as any to leave next (a pixel
            // that took the same value is pushed on top): the columns beside
            // it, which its own neighbours lie in, are asked for now.
            if (a > first) {
                __builtin_prefetch(marker[a - 1] + b, 1);
                __builtin_prefetch(mask[a - 1] + b);
            }
            if (a < last) {
                __builtin_prefetch(marker[a + 1] + b, 1);
                __builtin_prefetch(mask[a + 1] + b);
            }
            if (edge_rows != nullptr) {
                if (a == first) edge_rows[0].add(b);
                if (a == last) edge_rows[1].add(b);
            }
            room = levels->push(priority(q), codec.word(a, b)) && room;
        }
    }
    return carried;
}

// Takes into column c, an edge column of its band, what the neighbouring
// band's edge column beside it held (`beside`, rows 1 ... ny from index 0)
// where rows `came` of it moved: each pixel beside those that would move
// takes its value, enters the queue and is added to `moved`. The other rows
// of `beside` may hold a value older than the column's, never one beyond it,
// and what they held is in already.
template <bool up, typename Queue>
void take_from_beside(long ny, bool cross, image_matrix<float> mask, image_matrix<float> marker, long c,
                      const float* beside, row_range came, const pixel_queue& codec, Queue* levels, row_range* moved) {
    using d = toward<up>;
    auto priority = [](float v) { return up ? ~order_key(v) : order_key(v); };
    float* J = marker[c];
    const float* I = mask[c];
    const long reach = cross ? 0 : 1;
    for (long j = std::max(1L, came.lo - reach); j <= std::min(ny, came.hi + reach); ++j) {
        float w = beside[j - 1];
        if (!cross) {
            if (j > 1) w = d::lift(w, beside[j - 2]);
            if (j < ny) w = d::lift(w, beside[j]);
        }
        if (d::short_of(J[j], w) && J[j] != I[j]) {
            J[j] = d::cap(w, I[j]);
            moved->add(j);
            (void)levels->push(priority(J[j]), codec.word(c, j));
        }
    }
}

// The keys the bands stop at, in ascending order: those of the mask and
// the marker at `most` pixels spread over the image (each column of a grid
// at another row, so that rows and columns of a repeating pattern are all
// met), so that on an image of few values most steps are one value each.
// The result does not depend on them, only how much a band redoes.
template <bool up>
std::vector<std::uint32_t> step_keys(long nx, long ny, image_matrix<float> mask, image_matrix<float> marker, long most) {
    auto priority = [](float v) { return up ? ~order_key(v) : order_key(v); };
    std::vector<std::uint32_t> keys;
    for (long k = 0; k < most; ++k) {
        const long i = 1 + k * nx / most, j = 1 + (k * 61 % most) * ny / most;
        keys.push_back(priority(mask[i][j]));
        keys.push_back(priority(marker[i][j]));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// The propagation shared out over bands of columns, each with a queue of
// its own, all of them a quarter of the pixels at most, in steps of value:
// in each step every band carries its entries as far as the step's key, at
// most `budget` of them a round, and the bands then exchange their edge
// columns, round after round, each taking in what its neighbours' edges
// held at the end of the round before, until no edge column moves or a
// round carries little (below);
// the next step goes to the first key of step_keys at or past the least key
// left in any band. So a pixel is mostly moved once, to its final value, as
// on one thread: the values that reach a band after it has gone past them
// go to its queue's heap below the floor, in order among themselves. When
// no band has anything left, every pixel is as far as any neighbour can
// take it, and true is returned.
//
// The budget is what puts a flood on every thread. A step that floods most
// of the image from one place (the first value of an opening by
// reconstruction of random bytes: half the image in one connected plateau)
// would otherwise go through the bands one after the other, a whole band a
// round while the others wait; cut into rounds, the flood reaches the next
// band while the first is still at it, and soon every band floods its own
// part at once. A round costs one wait on every thread and the copy of the
// edges that moved, so the budget is at least a column of entries, and at
// least a thousand, so that an image of a few rows does not take a round
// for every few entries. A 128th of a band cuts the flood of a 4096 x 4096
// opening into rounds of about 0.7 ms on 30 bands.
//
// A front that crosses the bands takes a round a crossing: after a number
// of rounds that keeps those copies within a few passes over the image
// (rounds cut by the budget do not count: their entries pay for them), or
// where a band's queue overflowed, false leaves the rest to the propagation
// over the whole image.
template <bool up, typename Entry>
bool propagate_in_bands(long nx, long ny, bool cross, image_matrix<float> mask, image_matrix<float> marker,
                        long bands) {
    auto priority = [](float v) { return up ? ~order_key(v) : order_key(v); };
    pixel_queue codec;
    codec.row_bits = std::bit_width(static_cast<std::uint64_t>(ny));
    const long widest = share_start(nx, bands, 1) + 1;
    // The queues share one block, for each band a quarter of its pixels and
    // at least a chunk for every bucket of its queue's two heaps and for the
    // stack below them, so that a small band does not overflow at once; a
    // band that a flood crosses takes more than its part (the tiled camera
    // sample's fill-holes, where a quarter of each band's own overflowed).
    const long chunks =
        std::max(2L * (chunk_queue<Entry>::bucket_count + 1), widest * ny / 4 / chunk_queue<Entry>::chunk_entries);
    const long doubles = chunk_queue<Entry>::bytes_for(chunks) / static_cast<long>(sizeof(double));
    // Two copies of every band's two edge columns behind the queues, a round
    // writing one while it reads the other.
    const long edge_floats = 2 * bands * ny;
    const long edge_doubles = edge_floats;  // two floats a double
    const long block_doubles = bands * doubles + edge_doubles;
    double* block = nullptr;
    alloc_vector(&block, block_doubles);
    float* const edges[2] = {reinterpret_cast<float*>(block + bands * doubles),
                             reinterpret_cast<float*>(block + bands * doubles) + edge_floats};
    struct band_state {
        chunk_queue<Entry> queue;
        // The rows of its first and last column that moved in the rounds of
        // each parity; all of them before the first.
        row_range moved[2][2];
        bool has_least = false;
        std::uint32_t least = 0;
        long carried = 0;  // entries carried in the last round
        bool cut = false;  // whether the budget ended its last round
    };
    std::vector<band_state> state(static_cast<std::size_t>(bands));
    typename chunk_queue<Entry>::shared_block queue_chunks;
    queue_chunks.chunks = reinterpret_cast<typename chunk_queue<Entry>::chunk*>(block);
    queue_chunks.count = bands * chunks;
    for (band_state& b : state) b.queue.start(&queue_chunks);
    const std::vector<std::uint32_t> stops = step_keys<up>(nx, ny, mask, marker, std::min(256L, nx * ny / 4));
    const long most_rounds = std::max(64L, 8 * nx / bands), exact_steps = std::max(16L, most_rounds / 4);
    const long budget = std::max({ny, widest * ny / 128, 1024L});

    auto edge_copy = [&](long parity, long k, long side) { return edges[parity] + (2 * k + side) * ny; };
    auto any_edge_moved = [&](long parity) {
        for (const band_state& b : state)
            if (!b.moved[parity][0].empty() || !b.moved[parity][1].empty()) return true;
        return false;
    };

    // The bands' own pixels that could move a neighbour in the band, and
    // both copies of their edges: a round copies only the rows that moved.
    for_each_share(nx, bands, [&](long k, long first, long last, long) {
        band_state& b = state[static_cast<std::size_t>(k)];
        for (long i = first + 1; i <= last; ++i)
            spreading_pixels<up>(first + 1, last, ny, cross, mask, marker, i,
                                 [&](long j) { (void)b.queue.push(priority(marker[i][j]), codec.word(i, j)); });
        for (long parity : {0L, 1L})
            for (long side : {0L, 1L}) {
                const long c = side == 0 ? first + 1 : last;
                std::copy(marker[c] + 1, marker[c] + ny + 1, edge_copy(parity, k, side));
                b.moved[parity][side] = row_range{1, ny};
            }
        b.has_least = b.queue.least(&b.least);
    });
    std::uint32_t through = 0;
    long steps = 0;
    bool step_done = true, settled = false;
    for (long round = 0, counted = 0; counted < most_rounds; ++round) {
        if (step_done) {
            bool any = false;
            std::uint32_t least = UINT32_MAX;
            for (const band_state& b : state)
                if (b.has_least) {
                    any = true;
                    least = std::min(least, b.least);
                }
            // An edge moved in the round before still has to be taken in.
            if (!any && !any_edge_moved((round + 1) % 2)) {
                settled = true;
                break;
            }
            // One value a step while the steps are few, as on an image of
            // whole numbers; then the sampled keys.
            const auto stop = std::lower_bound(stops.begin(), stops.end(), least);
            through = steps < exact_steps ? least : stop == stops.end() ? UINT32_MAX - 1 : *stop;
            ++steps;
        }
        const long now = round % 2, before = 1 - now;
        for_each_share(nx, bands, [&](long k, long first, long last, long) {
            band_state& b = state[static_cast<std::size_t>(k)];
            row_range* moved = b.moved[now];
            moved[0] = moved[1] = row_range{};
            if (k > 0)
                take_from_beside<up>(ny, cross, mask, marker, first + 1, edge_copy(before, k - 1, 1),
                                     state[static_cast<std::size_t>(k - 1)].moved[before][1], codec, &b.queue, &moved[0]);
            if (k + 1 < bands)
                take_from_beside<up>(ny, cross, mask, marker, last, edge_copy(before, k + 1, 0),
                                     state[static_cast<std::size_t>(k + 1)].moved[before][0], codec, &b.queue, &moved[1]);
            b.carried = propagate<up>(first + 1, last, ny, cross, mask, marker, codec, &b.queue, through, moved, budget);
            b.cut = b.carried >= budget;
            // A band of one column has it for both edges.
            if (first + 1 == last) {
                moved[0].add(moved[1]);
                moved[1] = moved[0];
            }
            for (long side : {0L, 1L})
                if (!moved[side].empty()) {
                    const long c = side == 0 ? first + 1 : last;
                    std::copy(marker[c] + moved[side].lo, marker[c] + moved[side].hi + 1,
                              edge_copy(now, k, side) + moved[side].lo - 1);
                }
            b.has_least = b.queue.least(&b.least);
        });
        const bool any_moved = any_edge_moved(now);
        bool any_overflowed = false, any_cut = false;
        long carried = 0;
        for (const band_state& b : state) {
            any_overflowed |= b.queue.overflowed;
            any_cut |= b.cut;
            carried += b.carried;
        }
        if (any_overflowed) break;
        // A step also ends after a round that carried fewer entries than
        // the image has rows: what the edges still bring in is then little,
        // and a band takes it into its heap below the floor in the next
        // step. That halves the rounds of a front that crosses the bands
        // within one value, for a tenth more entries at most on the images
        // of the speed table.
        step_done = !any_cut && (!any_moved || carried < ny);
        if (!any_cut) ++counted;
    }
    disalloc_vector(block, block_doubles);
    return settled;
}

template <bool up, typename Entry>
void reconstruct_with(long nx, long ny, bool cross, image_matrix<float> mask, image_matrix<float> marker) {
    scan_both_ways<up>(nx, ny, cross, mask, marker);
    // Two bands a thread, taken as they come: a round waits for its slowest
    // band, and a thread slowed by another program, or one with a band
    // that a flood crosses, then leaves the other band to another thread.
    if (const long bands = std::min(shares_for(nx, 8 * ny), 2 * work_threads());
        bands > 1 && propagate_in_bands<up, Entry>(nx, ny, cross, mask, marker, bands))
        return;

    pixel_queue seeds;
    gather_seeds(
        nx, ny, [&](long i, auto emit) { spreading_pixels<up>(1, nx, ny, cross, mask, marker, i, emit); }, &seeds);
    auto priority = [](float v) { return up ? ~order_key(v) : order_key(v); };
    chunk_queue<Entry> levels;
    levels.start_growing();
    while (!seeds.empty()) {
        long i = 0, j = 0;
        seeds.pop(&i, &j);
        levels.push(priority(marker[i][j]), seeds.word(i, j));
    }
    propagate<up>(1, nx, ny, cross, mask, marker, seeds, &levels);
    levels.release();
    seeds.release();
}

template <bool up>
void reconstruct(long nx, long ny, long connectivity, image_matrix<float> mask, image_matrix<float> marker) {
    const bool cross = connectivity == 4;
    pixel_queue codec;
    codec.row_bits = std::bit_width(static_cast<std::uint64_t>(ny));
    if (codec.word(nx, ny) <= 0xffffffffu) reconstruct_with<up, narrow_entry>(nx, ny, cross, mask, marker);
    else reconstruct_with<up, wide_entry>(nx, ny, cross, mask, marker);
    progress_advance();
}

}  // namespace

void reconstruct_by_dilation(long nx, long ny, long connectivity, image_matrix<float> mask,
                             image_matrix<float> marker) {
    reconstruct<true>(nx, ny, connectivity, mask, marker);
}

void reconstruct_by_erosion(long nx, long ny, long connectivity, image_matrix<float> mask,
                            image_matrix<float> marker) {
    reconstruct<false>(nx, ny, connectivity, mask, marker);
}

}  // namespace grey
