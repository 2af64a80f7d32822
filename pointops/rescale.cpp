#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "pointops/grey_tables.hpp"
#include "threads/shared_work.hpp"

namespace grey {

// 0..25 rescaled to 0..255 has slope 10.2, which no binary format holds
// exactly; in double 25 * 10.2 lands just below 255 and the brightest pixel
// would be written as 254. With 64 significand bits the product rounds to
// exactly 255 when it is stored as double.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "rescale needs a long double with a significand of at least 64 bits");

namespace {

// The least and the greatest grey value of columns first ... last, each in
// the manner of the pass over the whole image: the later of equal values
// (0.0 and -0.0) stands, NaN never does. Starting from the value that every
// other one replaces (+inf, -inf) instead of maxval and 0, a share gives the
// last member of its least (greatest) values, or the start where it has
// none but NaN.
struct extremes {
    double min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
};

// Never inlined: inside rescale, where the least value is wanted again in
// long double, the compiler kept it in memory through the whole pass, a
// store and a load at every pixel (twice the time of the loop that keeps it
// in a register, one_thread_bench's rescaling).
template <typename T>
[[gnu::noinline]] extremes extremes_of(image_matrix<T> u, long first, long last, long ny, extremes start) {
    if constexpr (std::is_integral_v<T>) {
        // Samples have neither -0.0 nor NaN, so no value stands apart from
        // its equals: the least and the greatest in the sample type, a loop
        // the compiler vectorises, then joined with the start.
        if (first > last || ny < 1) return start;
        T least = std::numeric_limits<T>::max(), greatest = 0;
        for (long i = first; i <= last; ++i)
            for (long j = 1; j <= ny; ++j) {
                least = std::min(least, u[i][j]);
                greatest = std::max(greatest, u[i][j]);
            }
        return {std::min(start.min, static_cast<double>(least)), std::max(start.max, static_cast<double>(greatest))};
    } else {
        double min = start.min, max = start.max;
        for (long i = first; i <= last; ++i) {
            for (long j = 1; j <= ny; ++j) {
                double x = u[i][j];
                if (x <= min) min = x;
                if (x >= max) max = x;
            }
        }
        return {min, max};
    }
}

// The pass over the whole image from maxval and 0, with the columns shared
// out over the run's threads. The shares are joined in their order by the
// same test as the values: one whose least value is no greater than the
// least so far gives the later member, as the whole pass would (and its +inf
// start never replaces a value so far, which is at most maxval).
template <typename T>
extremes extremes_of_image(image_matrix<T> u, long nx, long ny, long maxval) {
    const extremes start{static_cast<double>(maxval), 0};
    const long shares = shares_for(nx, ny);
    const bool in_parts = shares > 1 && !refused_scratch(participant_parts_kind);
    std::unique_ptr<extremes[]> parts(in_parts ? new (std::nothrow) extremes[shares] : nullptr);
    if (parts == nullptr) return extremes_of(u, 1, nx, ny, start);
    for_each_share(nx, shares,
                   [&](long k, long first, long last, long) { parts[k] = extremes_of(u, first + 1, last, ny, {}); });
    extremes e = start;
    for (long k = 0; k < shares; ++k) {
        if (parts[k].min <= e.min) e.min = parts[k].min;
        if (parts[k].max >= e.max) e.max = parts[k].max;
    }
    return e;
}

}  // namespace

template <typename T>
void rescale(image_matrix<T> u, long nx, long ny, long maxval, double a, double b, grey_table table) {
    const extremes e = extremes_of_image(u, nx, ny, maxval);
    const double min = e.min, max = e.max;

    if (min == max) {  // one grey value: a line through it has no slope
        for (long k = 0; k <= maxval; ++k) table[k] = a;
        return;
    }

    // slope, offset and each entry stay in long double; only the store rounds.
    long double slope = (static_cast<long double>(a) - b) / (static_cast<long double>(min) - max);
    long double offset = a - min * slope;
    // k is exact in long double at every depth.
    for (long k = 0; k <= maxval; ++k) table[k] = static_cast<double>(k * slope + offset);
}

template void rescale<double>(image_matrix<double>, long, long, long, double, double, grey_table);
template void rescale<std::uint16_t>(image_matrix<std::uint16_t>, long, long, long, double, double, grey_table);

}  // namespace grey
