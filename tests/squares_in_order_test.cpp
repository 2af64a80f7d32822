// The sum of squares of the statistics, shared out over threads, held bit for
// bit against the sum one addition after the other: on grey values, on
// fractions, on whole numbers whose squares fall exactly halfway between two
// doubles of the running sum, on sums that stay 0 or hold only the squares of
// the tiniest floats, on rare huge values, and with NaN and the infinities, in one
// long column, one long row and images in between. The plain sum behind the
// mean is held in the same way, on values of either sign: sums that fall
// through powers of two, that hover around 0, and whose terms fall halfway
// between two doubles of the running sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "tests/image_fixtures.hpp"
#include "threads/shared_work.hpp"
#include "morphology/squares_in_order.hpp"
#include "tests/thread_dimension.hpp"

using namespace grey;

namespace {

double in_order(image_matrix<float> u, long nx, long ny, float average) {
    double squares = 0;
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j) {
            double d = static_cast<double>(u[i][j]) - average;
            squares += d * d;
        }
    return squares;
}

struct values {
    const char* name;
    float average;
    std::function<float(std::mt19937&)> pixel;
};

float uniform(std::mt19937& random, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(random);
}

TEST(SquaresInOrder, SharedOverThreadsGivesTheBitsOfTheSumInOrder) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const values kinds[] = {
        {"grey values", 127.3828125f, [](std::mt19937& r) { return std::floor(uniform(r, 0, 256)); }},
        {"fractions", 101.7f, [](std::mt19937& r) { return uniform(r, -60, 320); }},
        // With the average 0 the terms are the squares of whole numbers near
        // 2^23; in the binades 2^55 and 2^57 of the sum, the squares of twice
        // and four times an odd number fall exactly halfway between two of
        // its doubles, where the rounding follows the sum's last bit.
        {"halfway squares", 0.0f, [](std::mt19937& r) { return std::floor(uniform(r, 4194304, 8388608)); }},
        // A whole number near 2^17 less a small fraction has more bits than
        // its square can hold, so the rounded squares end at any bit: some
        // fall halfway above an odd whole number of the sum's last places,
        // which the exact squares of a half or a whole number never do.
        {"rounded squares", 0.1f, [](std::mt19937& r) { return std::floor(uniform(r, 131072, 262144)); }},
        {"sum stays 0", 5.0f, [](std::mt19937&) { return 5.0f; }},
        {"squares of the tiniest floats", 0.0f, [](std::mt19937& r) { return uniform(r, 0, 1e-38f); }},
        {"terms far apart", 0.5f,
         [](std::mt19937& r) {
             const float x = uniform(r, 0, 1);
             return x < 0.01f ? 1e30f : x < 0.5f ? x * 1e-20f : x * 300;
         }},
        {"rare values near the largest float", 0.0f, [](std::mt19937& r) { return uniform(r, 0, 1) < 0.001f ? 3e38f : 9.0f; }},
        {"NaN", 10.0f, [nan](std::mt19937& r) { return uniform(r, 0, 1) < 0.001f ? nan : 9.0f; }},
        {"an infinity", 10.0f, [inf](std::mt19937& r) { return uniform(r, 0, 1) < 0.001f ? -inf : 9.0f; }},
    };
    struct shape {
        long nx, ny;
    };
    const shape shapes[] = {{1, 70000}, {70000, 1}, {17, 33}, {300, 257}, {1100, 600}};
    std::mt19937 random(11);
    for (const shape& size : shapes)
        for (const values& kind : kinds) {
            const test::held_matrix<float> held(
                size.nx, size.ny, test::matrix_of<float>(size.nx, size.ny, [&](long, long) { return kind.pixel(random); }));
            set_work_threads(1, least_values_per_share);
            const double alone = in_order(held.u, size.nx, size.ny, kind.average);
            for (long threads : test::thread_counts_beside_one()) {
                test::share_on(threads);
                const double shared = squares_in_order(held.u, size.nx, size.ny, kind.average);
                EXPECT_EQ(std::memcmp(&shared, &alone, sizeof alone), 0)
                    << kind.name << ", " << size.nx << " x " << size.ny << ", " << threads << " threads: " << shared
                    << " instead of " << alone;
            }
        }
    set_work_threads(1, least_values_per_share);
}

double plain_sum_in_order(image_matrix<float> u, long nx, long ny) {
    double sum = 0;
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j) sum += u[i][j];
    return sum;
}

// Values of either sign; `first` is the image's first pixel, which some
// kinds set apart to place the running sum in a binade of their choice.
struct signed_values {
    const char* name;
    std::function<float(std::mt19937&, bool first)> pixel;
};

TEST(SquaresInOrder, ThePlainSumSharedOverThreadsGivesTheBitsOfTheSumInOrder) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const signed_values kinds[] = {
        {"grey values", [](std::mt19937& r, bool) { return std::floor(uniform(r, 0, 256)); }},
        {"fractions of either sign", [](std::mt19937& r, bool) { return uniform(r, -60, 320); }},
        {"around 0", [](std::mt19937& r, bool) { return uniform(r, -1, 1); }},
        // From 2^40 down through 2^39 by large whole steps, with small
        // fractional ones between that round: every stretch that falls below
        // the binade it started in must be added in order.
        {"falling through a power of two",
         [](std::mt19937& r, bool first) {
             return first ? 1099511627776.0f : uniform(r, 0, 1) < 0.5f ? -uniform(r, 0, 4e7f) : -uniform(r, 0, 1000);
         }},
        // Among grey values, negative terms too small for a whole step of the
        // sum: they round it down or leave it, one by one.
        {"tiny negatives among grey values",
         [](std::mt19937& r, bool) {
             return uniform(r, 0, 1) < 0.1f ? -uniform(r, 0, 1e-7f) : std::floor(uniform(r, 0, 256));
         }},
        {"tiny fractions among grey values",
         [](std::mt19937& r, bool) {
             return uniform(r, 0, 1) < 0.1f ? uniform(r, 0, 1e-7f) : std::floor(uniform(r, 0, 256));
         }},
        // Sums in the binade of 2^62, whose doubles lie 2^10 apart, take terms
        // whose floats lie 2^9 apart: half of them fall exactly halfway.
        {"halfway terms of either sign",
         [](std::mt19937& r, bool first) {
             const float x = std::ldexp(std::floor(uniform(r, 8388608, 16777216)), 9);
             return first ? 6.9175290276e18f : uniform(r, 0, 1) < 0.5f ? -x : x;  // 1.5 x 2^62
         }},
        {"NaN", [nan](std::mt19937& r, bool) { return uniform(r, 0, 1) < 0.001f ? nan : uniform(r, -9, 9); }},
        {"infinities", [inf](std::mt19937& r, bool) { return uniform(r, 0, 1) < 0.001f ? -inf : 9.0f; }},
    };
    const long shapes[][2] = {{1, 70000}, {70000, 1}, {17, 33}, {300, 257}, {1100, 600}};
    std::mt19937 random(13);
    const test::one_thread_after restore;
    for (const auto& size : shapes)
        for (const signed_values& kind : kinds) {
            const long nx = size[0], ny = size[1];
            const test::held_matrix<float> held(nx, ny, test::matrix_of<float>(nx, ny, [&](long i, long j) {
                return kind.pixel(random, i == 1 && j == 1);
            }));
            const double alone = plain_sum_in_order(held.u, nx, ny);
            bool none_negative = true;
            for (long i = 1; i <= nx; ++i)
                for (long j = 1; j <= ny; ++j) none_negative = none_negative && !(held.u[i][j] < 0);
            for (long threads : test::thread_counts_beside_one())
                for (bool said_none_negative : {false, true}) {
                    if (said_none_negative && !none_negative) continue;
                    test::share_on(threads);
                    const double shared = sum_in_order(held.u, nx, ny, said_none_negative);
                    EXPECT_EQ(std::memcmp(&shared, &alone, sizeof alone), 0)
                        << kind.name << ", " << nx << " x " << ny << ", " << threads << " threads"
                        << (said_none_negative ? ", none negative: " : ": ") << shared << " instead of " << alone;
                }
        }
}

}  // namespace
