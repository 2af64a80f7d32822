#include "morphology/analyse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "threads/cpu_features.hpp"
#include "threads/shared_work.hpp"
#include "morphology/squares_in_order.hpp"

namespace grey {

namespace {

// The pass one value after the other: the least, the greatest and the sum,
// in the order the image is held.
void first_pass_in_order(image_matrix<float> u, long nx, long ny, float* low, float* high, double* sum) {
    float least = *low, greatest = *high;
    double total = *sum;
    for (long i = 1; i <= nx; ++i) {
        for (long j = 1; j <= ny; ++j) {
            float x = u[i][j];
            if (x < least) least = x;
            if (x > greatest) greatest = x;
            total += x;
        }
    }
    *low = least;
    *high = greatest;
    *sum = total;
}

#if defined(GREY_WIDEST_VECTORS)
// The same pass in eight lanes, where that provably gives the same results.
// The least and the greatest of a set of floats do not depend on the order
// of comparison except in the choice among equal values, and equal values
// are the same bits once -0.0 is excluded (NaN compares false, and in order
// is never taken after the first pixel): the lanes give them for every image
// without -0.0 and NaN. The sum they give is exact when every pixel is a
// whole number and the pixels times the largest magnitude among them is at
// most 2^53: every partial sum, in any order and grouping, is then a whole
// number a double holds exactly, so every addition is exact and the sum is
// the exact sum however it is grouped. So it is when every pixel is a
// multiple of 1/256 (the halves and quarters a factor such as 0.5 or 1.5
// leaves) and that product is at most 2^44: the partial sums are then
// multiples of 2^-8 below 2^45. In order, each addition and comparison waits
// on the one before; the lanes do not wait on each other.
typedef float floats __attribute__((vector_size(32)));
typedef std::int32_t integers __attribute__((vector_size(32)));
typedef double doubles __attribute__((vector_size(32)));

constexpr long lanes = 8;

// Whether the columns are long enough for the lanes at all.
bool lanes_may_serve(long ny) { return ny >= lanes; }


// What a pass in lanes has shown: the pixels hold -0.0 or NaN, and the pass
// must be taken in order; or its least and greatest hold, and its sum too
// where every pixel was a whole number of magnitude at most 2^24, or a
// multiple of 1/256 of magnitude at most 2^16.
enum class lanes_found { refused, fractions, multiples_of_1_256, whole };

// The pass in lanes over columns first ... last, starting from column
// first's top pixel.
__attribute__((target("avx2"))) lanes_found first_pass_in_lanes(image_matrix<float> u, long first, long last, long ny,
                                                                 float* low, float* high, double* sum) {
    const floats largest = floats{} + 16777216.0f, zero = {}, half = zero + 0.5f;  // 2^24
    const floats largest_fine = zero + 65536.0f, scale = zero + 256.0f;              // 2^16, 2^8
    const integers negative_zero = integers{} + INT32_MIN;
    floats lows = zero + u[first][1], highs = lows;
    doubles sums_low = {}, sums_high = {};
    integers fractions = {}, finer = {};
    for (long i = first; i <= last; ++i) {
        const float* column = u[i] + 1;
        integers refusals = {}, column_fractions = {};
        for (long j = 0; j < ny; j += lanes) {
            // The last group overlaps the one before; its repeated values are
            // left out of the sum (zeros there) and change no extreme.
            const long at = j + lanes <= ny ? j : ny - lanes;
            floats x;
            std::memcpy(&x, column + at, sizeof x);
            integers bits;
            std::memcpy(&bits, &x, sizeof bits);
            const floats bounded = ((x <= largest) & (x >= -largest)) ? x : half;  // infinities, beyond 2^24: half
            const floats whole = __builtin_convertvector(__builtin_convertvector(bounded, integers), floats);
            refusals |= (x != x) | (bits == negative_zero);
            column_fractions |= whole != x;
            lows = x < lows ? x : lows;
            highs = x > highs ? x : highs;
            floats counted = x;
            if (at != j)
                for (long l = 0; l < j - at; ++l) counted[l] = 0;
            const doubles first = {counted[0], counted[1], counted[2], counted[3]};
            const doubles second = {counted[4], counted[5], counted[6], counted[7]};
            sums_low += first;
            sums_high += second;
        }
        integers any = refusals, any_fraction = column_fractions;
        for (long l = 1; l < lanes; ++l) {
            any[0] |= refusals[l];
            any_fraction[0] |= column_fractions[l];
        }
        if (any[0] != 0) return lanes_found::refused;
        fractions |= column_fractions;
        // A column with fractions is taken again, from the cache, for
        // fractions finer than 1/256: whole numbers pay nothing for them.
        if (any_fraction[0] != 0 && finer[0] == 0) {
            for (long j = 0; j < ny; j += lanes) {
                floats x;
                std::memcpy(&x, column + (j + lanes <= ny ? j : ny - lanes), sizeof x);
                // x * 256 is exact below 2^16 (a power of two), and a whole
                // number there exactly when x is a multiple of 1/256.
                const floats fine = ((x <= largest_fine) & (x >= -largest_fine)) ? x * scale : half;
                const floats whole_fine = __builtin_convertvector(__builtin_convertvector(fine, integers), floats);
                finer |= whole_fine != fine;
            }
            for (long l = 1; l < lanes; ++l) finer[0] |= finer[l];
        }
    }
    float least = lows[0], greatest = highs[0];
    for (long l = 1; l < lanes; ++l) {
        least = lows[l] < least ? lows[l] : least;
        greatest = highs[l] > greatest ? highs[l] : greatest;
        fractions[0] |= fractions[l];
    }
    const doubles both = sums_low + sums_high;
    *low = least;
    *high = greatest;
    *sum = (both[0] + both[1]) + (both[2] + both[3]);
    if (fractions[0] == 0) return lanes_found::whole;
    return finer[0] == 0 ? lanes_found::multiples_of_1_256 : lanes_found::fractions;
}

// What the lanes show, for columns too short for them (fewer pixels than
// lanes, in a wide image of a few rows): one value after the other, but with
// the columns still shared out, on the same terms.
lanes_found first_pass_in_short_columns(image_matrix<float> u, long first, long last, long ny, float* low,
                                        float* high, double* sum) {
    float least = u[first][1], greatest = least;
    double total = 0;
    bool fractions = false, finer = false;
    for (long i = first; i <= last; ++i)
        for (long j = 1; j <= ny; ++j) {
            const float x = u[i][j];
            // In order within the share: -0.0 beside +0.0 is met as in
            // order, but a share's first pixel NaN would stay its least.
            if (x != x) return lanes_found::refused;
            if (x < least) least = x;
            if (x > greatest) greatest = x;
            total += x;
            if (!(std::fabs(x) <= 16777216.0f) || x != std::trunc(x)) {
                fractions = true;
                const float fine = x * 256.0f;
                finer = finer || !(std::fabs(x) <= 65536.0f) || fine != std::trunc(fine);
            }
        }
    *low = least;
    *high = greatest;
    *sum = total;
    if (!fractions) return lanes_found::whole;
    return finer ? lanes_found::fractions : lanes_found::multiples_of_1_256;
}

// The pass in lanes with the columns shared out over the run's threads, each
// share from its own first pixel; the parts are then joined in order. By the
// same argument as for the lanes, joining them changes nothing: the sums are
// exact whatever the grouping where they are exact at all, and the extremes
// are members whose value alone counts. Where the sum is not exact (fractions,
// values beyond 2^24, too many pixels for their magnitude) it is taken again
// in order, shared out as sum_in_order shares it; false, with nothing stored,
// where the pass must be taken in order.
bool first_pass_shared(image_matrix<float> u, long nx, long ny, float* low, float* high, double* sum) {
    const auto pass = lanes_may_serve(ny) ? first_pass_in_lanes : first_pass_in_short_columns;
    struct part {
        float low, high;
        double sum;
        lanes_found found;
    };
    const long shares = shares_for(nx, ny);
    part alone{};
    const bool in_parts = shares > 1 && !refused_scratch(participant_parts_kind);
    std::unique_ptr<part[]> parts(in_parts ? new (std::nothrow) part[shares] : nullptr);
    part* at = parts != nullptr ? parts.get() : &alone;
    for_each_share(nx, at == &alone ? 1 : shares, [&](long k, long first, long last, long) {
        at[k].found = pass(u, first + 1, last, ny, &at[k].low, &at[k].high, &at[k].sum);
    });
    const long count = at == &alone ? 1 : shares;
    float least = at[0].low, greatest = at[0].high;
    double total = 0;
    lanes_found coarsest = lanes_found::whole;  // the least the parts have shown
    for (long k = 0; k < count; ++k) {
        if (at[k].found == lanes_found::refused) return false;
        coarsest = std::min(coarsest, at[k].found);
        least = at[k].low < least ? at[k].low : least;
        greatest = at[k].high > greatest ? at[k].high : greatest;
        total += at[k].sum;
    }
    bool exact = false;
    const float largest = std::max(-least, greatest);
    if (coarsest == lanes_found::whole) {  // the magnitudes are whole numbers of at most 2^24
        const auto whole = static_cast<long>(largest);
        exact = whole == 0 || nx * ny <= (1L << 53) / whole;
    } else if (coarsest == lanes_found::multiples_of_1_256) {  // magnitudes at most 2^16
        exact = static_cast<double>(nx * ny) * largest <= 0x1p44;  // half of 2^45: the product's rounding is moot
    }
    if (!exact) total = sum_in_order(u, nx, ny, least >= 0);
    *low = least;
    *high = greatest;
    *sum = total;
    return true;
}
#endif

}  // namespace

void analyse(image_matrix<float> u, long nx, long ny, float* min, float* max, float* mean, float* variance) {
    if (nx < 1 || ny < 1) {  // no pixel to start from, nothing to divide by
        *min = *max = *mean = *variance = 0;
        return;
    }
    float low = u[1][1];
    float high = u[1][1];
    double sum = 0;
#if defined(GREY_WIDEST_VECTORS)
    if (!widest_vectors_run() || refused_scratch(lanes_kind) ||
        !first_pass_shared(u, nx, ny, &low, &high, &sum))
#endif
        first_pass_in_order(u, nx, ny, &low, &high, &sum);
    const double count = static_cast<double>(nx * ny);
    const float average = static_cast<float>(static_cast<double>(static_cast<float>(sum)) / count);
    const double squares = squares_in_order(u, nx, ny, average);
    *min = low;
    *max = high;
    *mean = average;
    *variance = static_cast<float>(squares / count);
}

}  // namespace grey
