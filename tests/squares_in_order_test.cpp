// The sum of squares of the statistics, shared out over threads, held bit for
// bit against the sum one addition after the other: on grey values, on
// fractions, on whole numbers whose squares fall exactly halfway between two
// doubles of the running sum, on sums that stay 0 or hold only the squares of
// the tiniest floats, on rare huge values, and with NaN and the infinities, in one
// long column, one long row and images in between.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "image_fixtures.hpp"
#include "shared_work.hpp"
#include "squares_in_order.hpp"
#include "thread_dimension.hpp"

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

}  // namespace
