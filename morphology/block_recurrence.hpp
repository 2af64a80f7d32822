// The recurrence of the blockwise erosion and dilation, over a bundle of
// lines side by side: block-wise prefix and suffix extremes, the scheme of
// M. van Herk, Pattern Recognition Letters 13 (1992); J. Gil and M. Werman, IEEE PAMI 15 (1993).
//
// A line of positions 0, 1, 2, ... is cut into blocks of w = 2m+1 positions.
// A window of w positions that starts at s inside block c ends at s + w - 1
// inside block c + 1 (or is block c itself when s is its first position), so
// its extreme is the suffix extreme of block c from s combined with the
// prefix extreme of block c + 1 up to s - 1: three comparisons per position,
// whatever m is. Only this file knows the recurrence; where the lines come
// from, in which order and in which cache is the schedule's business
// (block_schedule.hpp).
//
// Layout: `lanes` lines side by side, position t of lane b at
// block[t * stride + b], so one step on all lanes is one loop of fixed length
// without dependence between its iterations: vector instructions.
#pragma once

#include <cstring>

#include "morphology/check_invariant.hpp"

namespace grey::blockwise {

// Lines filtered side by side: one bundle.
constexpr long lanes = 16;

// Positions a line of n pixels needs for window w: the left pad of m, the
// line, and the right pad up to the end of the block after the one that
// holds the last window start. At most 4n - 2 for every w <= 2n - 1: the
// block count is (n - 1) / w + 2, which is 2 once w >= n.
inline long line_positions(long n, long w) { return ((n + w - 1) / w + 1) * w; }

// `width` grey values side by side, with the order that decides which one
// wins. GCC and Clang map operations on such vectors to the vector
// instructions of the target (or to plain ones where there are none); a
// position of a bundle is `count` of them. They go in and out of the helpers
// by reference only, so that no vector wider than the baseline ever has to be
// passed the way the ABI of the portable build would pass it.
template <typename Order_, long width_>
struct vectors {
    using Order = Order_;
    static constexpr long width = width_;
    static constexpr long count = lanes / width;
    typedef float type __attribute__((vector_size(width * sizeof(float))));

    static void load(type* v, const float* p) { std::memcpy(v, p, sizeof *v); }
    static void store(float* p, const type* v) { std::memcpy(p, v, sizeof *v); }
    // a = the winner of a and b; on a tie a stays.
    static void pick(type* a, const type* b) { Order::keep_better(*a, *b); }
};

// Suffix extremes of one block of w positions, in place, for `bundles`
// bundles side by side (bundle k at block + k * lanes): block[t] becomes the
// extreme of positions t ... w - 1.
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

// With block holding its suffix extremes and next the plain values of the
// block after it: the window starting at t ends at t - 1 in next, so block[t]
// becomes the suffix at t combined with the running prefix of next. The
// window starting at 0 is the block itself, its suffix at 0, left as it is.
// next is only read, so its suffixes can follow.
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

// Filters one bundle of lines held whole, in place. On entry positions
// m ... m + n - 1 hold the lines and every other position up to
// line_positions(n, 2m + 1) holds Order::never_wins; on return position s
// holds the extreme of the window s ... s + 2m, the result for pixel s + 1,
// s = 0 ... n - 1. Block c is finished once block c + 1 has lent it its
// prefixes; block c + 1 then gets its own suffixes in the next round.
template <typename V>
void filter_lanes(float* x, long n, long m) {
    const long w = 2 * m + 1;
    for (long c = 0; c * w < n; ++c) {
        // The block after this one, which lends it its prefixes, is still
        // inside the line's positions.
        CHECK_INVARIANT((c + 2) * w <= line_positions(n, w));
        float* block = x + c * w * lanes;
        suffix_extremes<V>(block, lanes, 1, w);
        window_extremes<V>(block, block + w * lanes, lanes, 1, w);
    }
}

}  // namespace grey::blockwise
