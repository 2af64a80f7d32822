#include "morphology/squares_in_order.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "threads/shared_work.hpp"

// Why the sum can be shared out although every addition rounds.
//
// Let the running sum s be a double with 2^e <= s < 2^(e+1): s = n q with
// q = 2^(e-52) and n a whole number in [2^52, 2^53). Adding a term t gives
// the double nearest to n q + t. While that stays at or below 2^(e+1), and
// at or above 2^e, the doubles around it are the multiples of q, so the new
// sum is (n + r) q,
// where r is the whole number nearest to t / q; only when t / q lies exactly
// halfway between two (a tie) does the choice depend on n, through the
// parity of n + r. Apart from ties, then, r depends on t and e alone.
//
// Take a stretch of pixels that starts with the sum in binade e, whose
// positive r add up to P and whose negative terms to no more than F below
// nothing (each negative term counted as 1 - r, which is at least 1: a term
// just below 0 may still round the sum down once it sits at 2^e). If
// n + P < 2^53 and n - F >= 2^52, every sum along the stretch stays in the
// binade, and the stretch ends it at exactly s + R q, R the sum of its r,
// whatever s was, as long as no term in it is a tie; how a stretch with ties
// is counted, for either parity of n at its start, is told at
// steps_by_parity. The squares are never negative, so for them F is 0 and P
// is R. R, P and F are sums of whole numbers; in double each is exact in any
// order while it stays below 2^53, and at or above 2^53 otherwise, so the
// tests against n are themselves exact.
//
// So the pixels are cut into chunks. A first shared pass estimates each
// chunk's sum of terms, which tells roughly where the running sum will be
// at each chunk's start and end; a chunk whose estimate lies well inside one
// binade has its R counted, in a second shared pass, for that binade. The
// chunks are then joined in order on one thread, which checks the binade
// against the sum itself, the estimate being only an estimate: a chunk
// whose binade turns out right and whose R keeps n + R below 2^53 moves the
// sum by R q in one exact addition; any other chunk (the first, which starts
// from 0, those that cross a power of two, those with a NaN or an infinity)
// is added one term after the other from the sum the chunks before it left.
// Either way each chunk ends with the sum the loop in order gives.

namespace grey {

namespace {


// Pixel p of the image in its order is column p / ny + 1, row p % ny + 1.
// visit(column, count) is called for each run of one column in first ... last - 1.
template <typename Visit>
void for_each_run(image_matrix<float> u, long ny, long first, long last, Visit&& visit) {
    long i = first / ny + 1, j = first % ny;
    for (long p = first; p < last; ++i, j = 0) {
        const long count = std::min(ny - j, last - p);
        visit(u[i] + 1 + j, count);
        p += count;
    }
}

template <typename Term>
double add_in_order(image_matrix<float> u, long ny, long first, long last, Term term, double sum) {
    for_each_run(u, ny, first, last, [&](const float* x, long count) {
        for (long k = 0; k < count; ++k) sum += term(x[k]);
    });
    return sum;
}

// Two lanes of double, which every processor of this kind holds in one
// register; the loops take two pairs at a time, each with its own sums, so
// that no addition waits on the one before.
typedef double pair __attribute__((vector_size(16)));
typedef float two_floats __attribute__((vector_size(8)));

inline pair two_values(const float* x) {
    two_floats v;
    std::memcpy(&v, x, sizeof v);
    return __builtin_convertvector(v, pair);
}

// The term of one pixel, and of two side by side, formed exactly as the loop
// in order forms it: the square of its distance from the average ...
struct square_term {
    static constexpr bool signed_terms = false;  // the work for negative terms is left out
    double average;  // a float's value
    double operator()(float x) const {
        const double d = static_cast<double>(x) - average;
        return d * d;
    }
    pair of_two(const float* x) const {
        const pair d = two_values(x) - average;
        return d * d;
    }
};

// ... or the value itself, for the sum behind the mean.
template <bool Signed>
struct value_term {
    static constexpr bool signed_terms = Signed;
    double operator()(float x) const { return x; }
    pair of_two(const float* x) const { return two_values(x); }
};

// The sum of the chunk's terms in any order: only an estimate.
// Also, as roughly, the sum of the magnitudes of its negative terms: the
// most the running sum may fall within it.
struct estimate {
    double sum, drop;
};

template <typename Term>
estimate estimated_sum(image_matrix<float> u, long ny, long first, long last, Term term) {
    pair sums = {}, more = {}, drops = {}, more_drops = {};
    double rest = 0, rest_drop = 0;
    const pair zero = {};
    for_each_run(u, ny, first, last, [&](const float* x, long count) {
        long k = 0;
        for (; k + 4 <= count; k += 4) {
            const pair t = term.of_two(x + k), v = term.of_two(x + k + 2);
            sums += t;
            more += v;
            if constexpr (Term::signed_terms) {
                drops -= t < zero ? t : zero;
                more_drops -= v < zero ? v : zero;
            }
        }
        for (; k < count; ++k) {
            const double t = term(x[k]);
            rest += t;
            if constexpr (Term::signed_terms) rest_drop -= t < 0 ? t : 0;
        }
    });
    sums += more;
    drops += more_drops;
    return {sums[0] + sums[1] + rest, drops[0] + drops[1] + rest_drop};
}

// R of a chunk for binade e, for either parity of n at its start. Without
// a tie the two are one; a tie rounds to the even one of n + k and n + k + 1
// (t / q = k + 1/2), which only the first tie of the chunk leaves to the
// start: after it n is even on both tracks, and they go on as one.
//
// A term that is NaN or infinite, or alone takes the sum out of the binade
// (t / q of 2^52 or more), makes R NaN, infinite or at least 2^52, which the
// join refuses.
struct steps_by_parity {
    double even, odd;
    double rises, falls;  // P and F, each one more after a tie
};

constexpr double two_to_52 = 4503599627370496.0;

// y = t / q of magnitude below 2^52, rounded to the nearest whole number:
// y + 2^52 (y - 2^52 for a negative y) lies in [2^52, 2^53) (its negative),
// whose doubles are the whole numbers.
inline double nearest_whole(double y) {
    const double shift = y < 0 ? -two_to_52 : two_to_52;
    return (y + shift) - shift;
}

// The chunk again, one term after the other, following the parity of n from
// an even start; ties are met only here.
template <typename Term>
steps_by_parity steps_through_ties(image_matrix<float> u, long ny, long first, long last, Term term, double scale) {
    double steps = 0, odd_start_change = 0, rises = 0, falls = 0;
    bool n_odd = false, tie_met = false;
    for_each_run(u, ny, first, last, [&](const float* x, long count) {
        for (long k = 0; k < count; ++k) {
            const double y = term(x[k]) * scale;
            if (!(std::abs(y) < two_to_52)) {  // no whole number to take the parity of: refused
                steps += std::abs(y);
                continue;
            }
            double r = nearest_whole(y);
            if (y - r == 0.5 || r - y == 0.5) {
                const double below = y - 0.5;  // exact: y lies halfway
                const bool below_odd = static_cast<long long>(below) & 1;
                r = below + (n_odd != below_odd ? 1 : 0);
                if (!tie_met) odd_start_change = n_odd == below_odd ? 1 : -1;
                tie_met = true;
                n_odd = false;
            } else {
                n_odd ^= static_cast<long long>(r) & 1;
            }
            steps += r;
            rises += r > 0 ? r : 0;
            falls += y < 0 ? 1 - r : 0;
        }
    });
    const double tie = tie_met ? 1 : 0;
    return {steps, steps + odd_start_change, rises + tie, falls + tie};
}

// R for binade e, scale = 1 / q = 2^(52-e). The distance of each y from
// its nearest whole number is at most 1/2, and exactly 1/2 at a tie (or
// beyond 2^52, which the join refuses anyway); only a chunk where the
// largest distance reaches 1/2 is taken again through its ties.
template <typename Term>
steps_by_parity whole_steps(image_matrix<float> u, long ny, long first, long last, Term term, double scale) {
    struct counts {
        pair steps, farthest, rises, falls;
    } two = {}, more = {};
    double rest = 0, rest_farthest = 0, rest_rises = 0, rest_falls = 0;
    const auto count_steps = [](pair y, counts& c) {
        const pair zero = {}, one = zero + 1, up = zero + two_to_52, down = zero - two_to_52;
        pair r;
        if constexpr (Term::signed_terms) {
            const pair negative = y < zero ? one : zero;  // 1 or 0 in each lane
            const pair shift = y < zero ? down : up;
            r = (y + shift) - shift;
            c.rises += r > zero ? r : zero;
            c.falls += negative * (one - r);
        } else {
            r = (y + up) - up;
        }
        const pair below = y - r, above = r - y;
        const pair distance = below > above ? below : above;
        c.farthest = distance > c.farthest ? distance : c.farthest;
        c.steps += r;
    };
    for_each_run(u, ny, first, last, [&](const float* x, long count) {
        long k = 0;
        for (; k + 4 <= count; k += 4) {  // y = t * scale is exact: scale is a power of two
            count_steps(term.of_two(x + k) * scale, two);
            count_steps(term.of_two(x + k + 2) * scale, more);
        }
        for (; k < count; ++k) {
            const double y = term(x[k]) * scale;
            const double r = nearest_whole(y);
            rest_farthest = std::max({rest_farthest, y - r, r - y});
            rest += r;
            if constexpr (Term::signed_terms) {
                rest_rises += r > 0 ? r : 0;
                rest_falls += y < 0 ? 1 - r : 0;
            }
        }
    });
    if (std::max({two.farthest[0], two.farthest[1], more.farthest[0], more.farthest[1], rest_farthest}) >= 0.5)
        return steps_through_ties(u, ny, first, last, term, scale);
    const pair steps = two.steps + more.steps, rises = two.rises + more.rises, falls = two.falls + more.falls;
    const double all = steps[0] + steps[1] + rest;
    if constexpr (!Term::signed_terms) return {all, all, all, 0};  // no term below 0: every r is 0 or more
    return {all, all, rises[0] + rises[1] + rest_rises, falls[0] + falls[1] + rest_falls};
}

// No more chunks than this: their bookkeeping stays on the stack, and the
// few joined one term after the other stay a small part of the image.
constexpr long most_chunks = 1024;
constexpr long least_chunk = 256;

// Binades below this one leave 2^(52-e) beyond the doubles; such a sum is
// added term by term.
constexpr int lowest_binade = -960;

struct chunk {
    double estimate;  // the sum of its terms, roughly
    double drop;      // roughly the sum of its negative terms' magnitudes
    int binade;       // the binade its steps are counted for; none when not counted
    steps_by_parity steps;
};
constexpr int no_binade = -100000;

// The binade in which an estimated stretch from start to end lies with
// room to spare on both sides, or none.
int binade_within(double start, double end) {
    if (!(start > 0) || !std::isfinite(end)) return no_binade;
    const int e = std::ilogb(start);
    if (e < lowest_binade) return no_binade;
    constexpr double margin = 1.0 / 65536;  // far beyond the error of any estimate
    if (start * (1 - margin) < std::ldexp(1.0, e) || !(end * (1 + margin) < std::ldexp(1.0, e + 1))) return no_binade;
    return e;
}

template <typename Term>
double terms_in_order(image_matrix<float> u, long nx, long ny, Term term) {
    const long pixels = nx * ny;
    const long chunks = std::min(most_chunks, pixels / least_chunk);
    // On one thread the loop in order is the faster: the two passes over the
    // chunks cost more than its one addition after the other (8192 x 8192:
    // 0.10 s against 0.07 s of the statistics, bench/run_phases).
    if (chunks < 2 || shares_for(chunks, pixels / chunks) < 2) return add_in_order(u, ny, 0, pixels, term, 0);

    std::array<chunk, most_chunks> parts;
    const auto chunk_start = [&](long c) { return share_start(pixels, chunks, c); };
    share_items(chunks, pixels / chunks, [&](long first, long last) {
        for (long c = first; c < last; ++c) {
            const estimate e = estimated_sum(u, ny, chunk_start(c), chunk_start(c + 1), term);
            parts[c].estimate = e.sum;
            parts[c].drop = e.drop;
        }
    });
    double before = 0;
    for (long c = 0; c < chunks; ++c) {  // lowest and highest the sum may reach within the chunk
        parts[c].binade = binade_within(before - parts[c].drop, before + parts[c].estimate + parts[c].drop);
        before += parts[c].estimate;
    }
    share_items(chunks, pixels / chunks, [&](long first, long last) {
        for (long c = first; c < last; ++c)
            if (parts[c].binade != no_binade)
                parts[c].steps =
                    whole_steps(u, ny, chunk_start(c), chunk_start(c + 1), term, std::ldexp(1.0, 52 - parts[c].binade));
    });

    double sum = 0;
    for (long c = 0; c < chunks; ++c) {
        const chunk& part = parts[c];
        if (part.binade != no_binade && sum > 0 && std::ilogb(sum) == part.binade) {
            const double q = std::ldexp(1.0, part.binade - 52);
            const double n = sum / q;  // exact: a whole number in [2^52, 2^53)
            const double steps = static_cast<long long>(n) & 1 ? part.steps.odd : part.steps.even;
            if (steps < 2 * two_to_52 - n && part.steps.rises < 2 * two_to_52 - n &&
                part.steps.falls <= n - two_to_52) {
                sum += steps * q;  // exact: the sum stays a multiple of q below 2^(e+1)
                continue;
            }
        }
        sum = add_in_order(u, ny, chunk_start(c), chunk_start(c + 1), term, sum);
    }
    return sum;
}

}  // namespace

double squares_in_order(image_matrix<float> u, long nx, long ny, float average) {
    return terms_in_order(u, nx, ny, square_term{average});
}

double sum_in_order(image_matrix<float> u, long nx, long ny, bool none_negative) {
    return none_negative ? terms_in_order(u, nx, ny, value_term<false>{})
                         : terms_in_order(u, nx, ny, value_term<true>{});
}

}  // namespace grey
