// analyse takes its first pass in lanes where that provably changes nothing;
// here it is held against the pass one value after the other, bit for bit, on
// images where the lanes apply and on images where they must not: -0.0 beside
// +0.0, NaN, the infinities, fractions, values beyond 2^24, short columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "morphology/analyse.hpp"
#include "tests/image_fixtures.hpp"
#include "image/image_matrix.hpp"
#include "tests/thread_dimension.hpp"
#include "tests/vector_forms.hpp"

using namespace grey;

namespace {

// The statistics one value after the other, in the order the image is held.
void analyse_in_order(image_matrix<float> u, long nx, long ny, float* min, float* max, float* mean, float* variance) {
    float low = u[1][1], high = u[1][1];
    double sum = 0;
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j) {
            float x = u[i][j];
            if (x < low) low = x;
            if (x > high) high = x;
            sum += x;
        }
    const double count = static_cast<double>(nx * ny);
    const float average = static_cast<float>(static_cast<double>(static_cast<float>(sum)) / count);
    double squares = 0;
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j) {
            double d = static_cast<double>(u[i][j]) - average;
            squares += d * d;
        }
    *min = low;
    *max = high;
    *mean = average;
    *variance = static_cast<float>(squares / count);
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct image {
    const char* name;
    long nx, ny;
    std::vector<float> pixels;  // column after column
};

void expect_as_in_order(const image& im) {
    const test::held_matrix<float> held(im.nx, im.ny, test::matrix_of<float>(im.nx, im.ny, [&](long i, long j) {
        return im.pixels[static_cast<std::size_t>((i - 1) * im.ny + (j - 1))];
    }));
    image_matrix<float> u = held.u;
    float got[4], want[4];
    analyse(u, im.nx, im.ny, &got[0], &got[1], &got[2], &got[3]);
    analyse_in_order(u, im.nx, im.ny, &want[0], &want[1], &want[2], &want[3]);
    const char* names[] = {"min", "max", "mean", "variance"};
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(same_bits(got[k], want[k])) << im.name << ", " << im.nx << " x " << im.ny << ": " << names[k]
                                                << " " << got[k] << " instead of " << want[k];
}

image whole_values(const char* name, long nx, long ny, std::mt19937& random, int low = 0, int high = 255) {
    image im{name, nx, ny, std::vector<float>(static_cast<std::size_t>(nx * ny))};
    std::uniform_int_distribution<int> value(low, high);
    for (float& x : im.pixels) x = static_cast<float>(value(random));
    return im;
}

// Images where the lanes apply and images where they must not.
std::vector<image> every_image() {
    std::mt19937 random(3);
    std::vector<image> images;
    for (long ny : {1L, 7L, 8L, 9L, 15L, 16L, 17L, 100L, 4096L})
        for (long nx : {1L, 3L, 64L}) images.push_back(whole_values("grey values", nx, ny, random));
    images.push_back(whole_values("negative whole values", 33, 29, random, -16777216, 16777216));

    // The first zero met in order is +0.0, the first in lane 0 is -0.0.
    image zeros = whole_values("-0.0 beside +0.0", 2, 24, random, 1, 255);
    zeros.pixels[1] = 0.0f;
    zeros.pixels[8] = -0.0f;
    images.push_back(zeros);
    image last_zero = zeros;
    last_zero.name = "-0.0 alone";
    last_zero.pixels[1] = 7;
    images.push_back(last_zero);

    // Sums whose rounding depends on the order: only whole numbers up to 2^24 are exact.
    image wide = whole_values("values far beyond 2^24", 4, 40, random);
    for (std::size_t k = 0; k < wide.pixels.size(); k += 3) wide.pixels[k] = k % 2 ? 1e30f : -1e30f;
    wide.pixels[5] = 3e29f;
    images.push_back(wide);
    // In order the ones after 1e30 are lost and those after -1e30 kept; in
    // lanes only lane 0 meets the two, and every other lane keeps its ones.
    image cancelling{"1e30 and -1e30 in one column", 1, 16, std::vector<float>(16, 1.0f)};
    cancelling.pixels[0] = 1e30f;
    cancelling.pixels[8] = -1e30f;
    images.push_back(cancelling);
    image just_beyond = whole_values("2^24 + 2", 3, 16, random);
    just_beyond.pixels[4] = 16777218.0f;
    images.push_back(just_beyond);
    image fractions = whole_values("fractions", 5, 31, random);
    for (std::size_t k = 0; k < fractions.pixels.size(); k += 2) fractions.pixels[k] += 0.1f * static_cast<float>(k % 7);
    images.push_back(fractions);
    // In order each 3 x 2^-31 after 2^24 is lost (below half of 2^-28, the
    // sum's step there), and the sum 2^24 + 1 rounds to the float 2^24; in
    // lanes, or in shares of two or more columns, two of them add up first,
    // are kept, and lift it to 2^24 + 2.
    image lost_fractions{"fractions lost in order, kept in lanes", 1, 16, std::vector<float>(16, std::ldexp(3.0f, -31))};
    lost_fractions.pixels[0] = 16777216.0f;
    lost_fractions.pixels[8] = 1.0f;
    images.push_back(lost_fractions);
    // The same, with the fractions in lane 2 alone: every lane's finding
    // counts, not lane 0's or lane 1's. In order both are lost, and the sum
    // rounds to the float 2^24; added in lane 2 first, they lift it to 2^24 + 2.
    image fractions_in_one_lane{"fractions in lane 2 alone", 1, 16, std::vector<float>(16, 0.0f)};
    fractions_in_one_lane.pixels[0] = 16777216.0f;
    fractions_in_one_lane.pixels[8] = 1.0f;
    fractions_in_one_lane.pixels[2] = fractions_in_one_lane.pixels[10] = std::ldexp(3.0f, -31);
    images.push_back(fractions_in_one_lane);
    // Halves and quarters, whose sums the lanes hold exactly.
    image quarters = whole_values("halves and quarters", 64, 300, random, -40, 300);
    for (std::size_t k = 0; k < quarters.pixels.size(); ++k) quarters.pixels[k] += 0.25f * static_cast<float>(k % 4);
    images.push_back(quarters);
    // Enough fractions of either sign for their sum to be shared out too.
    image many_fractions = whole_values("many fractions of either sign", 64, 300, random, -40, 300);
    for (std::size_t k = 0; k < many_fractions.pixels.size(); ++k)
        many_fractions.pixels[k] += 0.37f * static_cast<float>(k % 5) + 1e-6f * static_cast<float>(k % 3);
    images.push_back(many_fractions);

    // Columns shorter than the lanes, in images of a row or three, shared
    // out all the same: the same cases once more.
    image short_zeros = whole_values("-0.0 beside +0.0 in short columns", 24, 1, random, 1, 255);
    short_zeros.pixels[1] = 0.0f;
    short_zeros.pixels[8] = -0.0f;
    images.push_back(short_zeros);
    // A share that starts with NaN would keep it as its least and hide the
    // image's least, just after it.
    image short_nan = whole_values("NaN in short columns", 16, 1, random, 10, 255);
    short_nan.pixels[8] = std::numeric_limits<float>::quiet_NaN();
    short_nan.pixels[9] = 2;
    images.push_back(short_nan);
    image short_lost = lost_fractions;
    short_lost.name = "fractions lost in order, in short columns";
    short_lost.nx = 16;
    short_lost.ny = 1;
    images.push_back(short_lost);
    image short_halves = whole_values("halves in short columns", 300, 3, random, -40, 300);
    for (std::size_t k = 0; k < short_halves.pixels.size(); k += 3) short_halves.pixels[k] += 0.5f;
    images.push_back(short_halves);

    for (float special : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
        for (std::size_t at : {std::size_t{0}, std::size_t{13}}) {
            image im = whole_values("NaN or an infinity", 3, 16, random);
            im.pixels[at] = special;
            images.push_back(im);
        }
    }
    return images;
}

// The lanes, with the columns shared out over every count of threads.
TEST(AnalyseLanes, EveryImageGivesTheStatisticsOfTheValuesInOrder) {
    if (const std::string why = test::why_no_widest_vectors(); !why.empty()) GTEST_SKIP() << why << ": no lanes to test";
    const test::one_thread_after restore;
    for (long threads : {1L, 2L, 3L, test::more_threads_than_cpus()}) {
        SCOPED_TRACE(test::threads_name(threads));
        test::share_on(threads);
        for (const image& im : every_image()) expect_as_in_order(im);
    }
}

// Without the parts of each share, one share in lanes; without the lanes,
// the values in order: each gives the same statistics, wherever it runs.
TEST(AnalyseLanes, EveryFallbackGivesTheStatisticsOfTheValuesInOrder) {
    const test::one_thread_after restore;
    for (unsigned refused : {unsigned{participant_parts_kind}, unsigned{lanes_kind}}) {
        set_refused_scratch(refused);
        for (long threads : {1L, 3L}) {
            SCOPED_TRACE(test::threads_name(threads) + (refused == lanes_kind ? ", no lanes" : ", no parts"));
            test::share_on(threads);
            for (const image& im : every_image()) expect_as_in_order(im);
        }
    }
}

}  // namespace
