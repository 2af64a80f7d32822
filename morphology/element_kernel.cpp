#include "morphology/element_kernel.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "morphology/check_invariant.hpp"
#include "threads/cpu_features.hpp"
#include "morphology/extreme_order.hpp"
#include "morphology/worker_scratch.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

// The cells of a tile of C x S output pixels that a table is needed at:
// x from lo_x to C - 1 + hi_x, y from lo_y to S - 1 + hi_y, relative to the
// tile's first pixel.
struct margins {
    long lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    bool empty = true;
    void take(long lx, long hx, long ly, long hy) {
        if (empty) {
            *this = {lx, hx, ly, hy, false};
            return;
        }
        lo_x = std::min(lo_x, lx);
        hi_x = std::max(hi_x, hx);
        lo_y = std::min(lo_y, ly);
        hi_y = std::max(hi_y, hy);
    }
};

// T_length, made from the table of the step before (T_1 is the image) by
// combining it with itself `shift` pixels further along the runs.
struct step {
    long length, shift;
    std::size_t first_run, last_run;  // the runs of this length
    margins need;
};

struct plan {
    bool along_y;
    std::vector<element_run> runs;
    std::vector<step> steps;
    long tile_x, tile_y;
};

plan plan_for(const element_runs& given, long nx, long ny) {
    plan p{given.along_y, given.runs, {}, 0, 0};
    CHECK_INVARIANT(!p.runs.empty() && std::is_sorted(p.runs.begin(), p.runs.end(), [](const auto& a, const auto& b) {
        return a.length < b.length;
    }));
    // Lengths up to the longest run, doubling where a run length is more
    // than twice the one before.
    std::size_t r = 0;
    long made = 1;
    p.steps.push_back({1, 0, 0, 0, {}});
    while (r < p.runs.size()) {
        const long wanted = p.runs[r].length;
        while (made < wanted) {
            const long next = std::min(wanted, 2 * made);
            p.steps.push_back({next, next - made, r, r, {}});
            made = next;
        }
        step& here = p.steps.back();
        here.first_run = r;
        while (r < p.runs.size() && p.runs[r].length == made) ++r;
        here.last_run = r;
    }
    // Backwards: each table is needed where its runs read it and where the
    // next table reads it, there and `shift` further on.
    for (std::size_t s = p.steps.size(); s-- > 0;) {
        step& here = p.steps[s];
        for (std::size_t k = here.first_run; k < here.last_run; ++k) {
            const element_run& run = p.runs[k];
            here.need.take(run.dx, run.dx, run.dy, run.dy);
        }
        if (s + 1 < p.steps.size()) {
            const step& next = p.steps[s + 1];
            const margins& n = next.need;
            here.need.take(n.lo_x, n.hi_x, n.lo_y, n.hi_y);
            if (p.along_y) here.need.take(n.lo_x, n.hi_x, n.lo_y + next.shift, n.hi_y + next.shift);
            else here.need.take(n.lo_x + next.shift, n.hi_x + next.shift, n.lo_y, n.hi_y);
        }
    }
    // The tile whose tables stay within tile_budget values and cost the
    // least a pixel (each step loads or makes its table over the tile and
    // the cells around it), cut small enough that every thread of the run
    // gets a few tiles where the image allows. Where no tile keeps within
    // the budget (an element that reaches across most of a large image),
    // the one that costs the least a pixel. The tiling changes which thread
    // computes a pixel, never its value.
    const margins& all = p.steps.front().need;
    const long sx = all.hi_x - all.lo_x, sy = all.hi_y - all.lo_y;
    const long wx = std::max(nx, 1L), wy = std::max(ny, 1L);
    const long wanted = 2 * work_threads();
    double best = -1;
    for (int pass = 0; pass < 3 && best < 0; ++pass)
        for (long c = 16; c < std::min(wx, 2048L) + 16; c += 16)
            for (long r = 16; r < std::min(wy, 2048L) + 16; r += 16) {
                const long cx = std::min(c, wx), ry = std::min(r, wy);
                const double cells = static_cast<double>(cx + sx) * static_cast<double>(ry + sy);
                if (pass < 2 && 2 * cells > static_cast<double>(tile_budget)) continue;
                if (pass < 1 && ((wx + cx - 1) / cx) * ((wy + ry - 1) / ry) < wanted) continue;
                const double cost = cells / (static_cast<double>(cx) * static_cast<double>(ry));
                if (best < 0 || cost < best) {
                    best = cost;
                    p.tile_x = cx;
                    p.tile_y = ry;
                }
            }
    return p;
}

// Values of the two tables and of the tile's result, for the largest tile.
long scratch_values(const plan& p) {
    const margins& all = p.steps.front().need;
    const long width = p.tile_x + all.hi_x - all.lo_x, height = p.tile_y + all.hi_y - all.lo_y;
    return 2 * width * height + p.tile_x * p.tile_y;
}

// One tile: columns c0 ... c0 + C - 1, rows r0 ... r0 + S - 1 of to.
template <typename Order>
inline void filter_tile(const plan& p, long nx, long ny, image_matrix<float> from, image_matrix<float> to, long c0,
                        long r0, long C, long S, float* scratch) {
    const margins& all = p.steps.front().need;
    const long width = C + all.hi_x - all.lo_x, height = S + all.hi_y - all.lo_y;
    float* tables[2] = {scratch, scratch + width * height};
    float* const out = scratch + 2 * width * height;
    auto column = [&](float* table, long x, long y) { return table + (x - all.lo_x) * height + (y - all.lo_y); };

    // T_1: the pixels, and beyond the image the value that never wins.
    for (long x = all.lo_x; x <= C - 1 + all.hi_x; ++x) {
        float* to_column = column(tables[0], x, all.lo_y);
        const long i = c0 + x;
        const long j_first = r0 + all.lo_y, j_last = r0 + S - 1 + all.hi_y;
        if (i < 1 || i > nx) {
            std::fill(to_column, to_column + height, Order::never_wins);
            continue;
        }
        const long inside_first = std::max(j_first, 1L), inside_last = std::min(j_last, ny);
        float* at = to_column;
        for (long j = j_first; j < inside_first; ++j) *at++ = Order::never_wins;
        if (inside_first <= inside_last) at = std::copy(from[i] + inside_first, from[i] + inside_last + 1, at);
        for (long j = std::max(inside_last + 1, j_first); j <= j_last; ++j) *at++ = Order::never_wins;
    }
    std::fill(out, out + C * S, Order::never_wins);

    for (std::size_t s = 0; s < p.steps.size(); ++s) {
        const step& here = p.steps[s];
        float* table = tables[s & 1];
        if (s > 0) {
            const float* before = tables[(s - 1) & 1];
            const margins& n = here.need;
            const long dx = p.along_y ? 0 : here.shift, dy = p.along_y ? here.shift : 0;
            const long rows = S + n.hi_y - n.lo_y;
            for (long x = n.lo_x; x <= C - 1 + n.hi_x; ++x) {
                const float* __restrict a = column(const_cast<float*>(before), x, n.lo_y);
                const float* __restrict b = column(const_cast<float*>(before), x + dx, n.lo_y + dy);
                float* __restrict t = column(table, x, n.lo_y);
                for (long y = 0; y < rows; ++y) {
                    float v = a[y];
                    Order::keep_better(v, b[y]);
                    t[y] = v;
                }
            }
        }
        // The runs of this length into the result, four at a time, each
        // column streamed whole, so that the result's column is read and
        // written once for four runs.
        for (std::size_t k = here.first_run; k < here.last_run; k += 4) {
            const element_run* r = p.runs.data() + k;
            const std::size_t group = std::min<std::size_t>(4, here.last_run - k);
            for (long x = 0; x < C; ++x) {
                float* __restrict o = out + x * S;
                // Missing members of the group read the first run again.
                const float* __restrict t0 = column(table, x + r[0].dx, r[0].dy);
                const float* __restrict t1 = group > 1 ? column(table, x + r[1].dx, r[1].dy) : t0;
                const float* __restrict t2 = group > 2 ? column(table, x + r[2].dx, r[2].dy) : t0;
                const float* __restrict t3 = group > 3 ? column(table, x + r[3].dx, r[3].dy) : t0;
                for (long y = 0; y < S; ++y) {
                    float a = t0[y], b = t2[y];
                    Order::keep_better(a, t1[y]);
                    Order::keep_better(b, t3[y]);
                    Order::keep_better(a, b);
                    Order::keep_better(o[y], a);
                }
            }
        }
    }
    for (long x = 0; x < C; ++x) std::copy(out + x * S, out + (x + 1) * S, to[c0 + x] + r0);
}

template <typename Order>
void tiles_portable(const plan& p, long nx, long ny, image_matrix<float> from, image_matrix<float> to, long first,
                    long last, float* scratch) {
    const long across = (nx + p.tile_x - 1) / p.tile_x;
    for (long t = first; t < last; ++t) {
        const long c0 = 1 + t % across * p.tile_x, r0 = 1 + t / across * p.tile_y;
        filter_tile<Order>(p, nx, ny, from, to, c0, r0, std::min(p.tile_x, nx - c0 + 1), std::min(p.tile_y, ny - r0 + 1),
                           scratch);
    }
}

#if defined(GREY_WIDEST_VECTORS)
// The same loops built for AVX2, chosen at run time.
template <typename Order>
__attribute__((target("avx2"), flatten)) void tiles_avx2(const plan& p, long nx, long ny, image_matrix<float> from,
                                                         image_matrix<float> to, long first, long last,
                                                         float* scratch) {
    tiles_portable<Order>(p, nx, ny, from, to, first, last, scratch);
}
#endif

template <typename Order>
void filter_by_runs(long nx, long ny, const element_runs& runs, image_matrix<float> from, image_matrix<float> to) {
    if (nx < 1 || ny < 1) return;
    const plan p = plan_for(runs, nx, ny);
    auto tiles = tiles_portable<Order>;
#if defined(GREY_WIDEST_VECTORS)
    if (widest_vectors_run()) tiles = tiles_avx2<Order>;
#endif
    const long count = ((nx + p.tile_x - 1) / p.tile_x) * ((ny + p.tile_y - 1) / p.tile_y);
    const long length = scratch_values(p);
    float* scratch = nullptr;
    alloc_vector(&scratch, length);
    const long shares = shares_for(count, p.tile_x * p.tile_y);
    const long participants = participants_for(shares);
    // The workers' tables from the heap, each its own; where any cannot be
    // had, the calling thread takes every tile.
    {
        worker_scratch own;
        if (shares > 1 &&
            obtain_worker_scratch(own, scratch, participants, static_cast<std::size_t>(length) * sizeof(float)))
            for_each_share(count, shares, [&](long, long first, long last, long participant) {
                tiles(p, nx, ny, from, to, first, last, own.own[participant]);
            });
        else
            tiles(p, nx, ny, from, to, 0, count, scratch);
    }
    disalloc_vector(scratch, length);
}

}  // namespace

void erosion_by_runs(long nx, long ny, const element_runs& runs, image_matrix<float> from, image_matrix<float> to) {
    filter_by_runs<smaller>(nx, ny, runs, from, to);
}

void dilation_by_runs(long nx, long ny, const element_runs& runs, image_matrix<float> from, image_matrix<float> to) {
    filter_by_runs<larger>(nx, ny, runs, from, to);
}

}  // namespace grey
