// The three table builders and the look-up, on the smallest images that show
// each behaviour. Every fixture's border holds 128, so a builder that strays
// onto the border changes its table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "grey_tables.hpp"
#include "image_fixtures.hpp"

using namespace grey;

namespace {

// An nx x ny image whose interior holds `pixels` in raster order and whose
// border holds 128, released when the test ends.
struct test_image : test::held_matrix<double> {
    test_image(long width, long height, const std::vector<double>& pixels)
        : held_matrix(width, height, test::matrix_of_raster<double>(width, height, pixels, 128.0)) {}
};

std::vector<double> every_grey_value() {
    std::vector<double> values(256);
    for (int k = 0; k < 256; ++k) values[static_cast<std::size_t>(k)] = k;
    return values;
}

// One builder case: an image and the entry expected for every k. Entries are
// compared exactly: each case is chosen so that its entries are exact.
struct table_case {
    const char* name;
    long nx, ny;
    std::vector<double> pixels;
    std::function<double(int)> expected;
};

void expect_table(const table_case& c, const double* table) {
    for (int k = 0; k < 256; ++k) EXPECT_EQ(table[k], c.expected(k)) << c.name << ", entry " << k;
}

TEST(Rescale, TablesOfTheStraightLine) {
    struct rescale_case {
        table_case image;
        double a, b;
    };
    const std::vector<rescale_case> cases = {
        {{"0..255 to 0..255 is the identity", 2, 1, {255, 0}, [](int k) { return k; }}, 0, 255},
        {{"0..255 to 255..0 reverses", 2, 1, {0, 255}, [](int k) { return 255 - k; }}, 255, 0},
        {{"0..255 to 0..510 goes above 255", 2, 1, {0, 255}, [](int k) { return 2 * k; }}, 0, 510},
        {{"0..255 to -100..155 goes below 0", 2, 1, {0, 255}, [](int k) { return k - 100; }}, -100, 155},
        {{"no pixels: the line from b at 0 to a at 255", 0, 3, {}, [](int k) { return 255 - k; }}, 0, 255},
        {{"one grey value: every entry is a", 2, 2, {90, 90, 90, 90}, [](int) { return 12.5; }}, 12.5, 200},
        {{"one grey value, a equal to b", 1, 1, {0}, [](int) { return 7; }}, 7, 7},
    };
    for (const rescale_case& c : cases) {
        test_image image(c.image.nx, c.image.ny, c.image.pixels);
        double table[256];
        rescale(image.u, image.nx, image.ny, 255, c.a, c.b, table);
        expect_table(c.image, table);
    }
}

// Entries that double arithmetic misses by one unit in the last place, which
// truncation turns into a byte one too low. Slope and offset stay in long
// double until each entry is stored, and these come out exact.
TEST(Rescale, ExtendedPrecisionKeepsWholeEntriesWhole) {
    struct precision_case {
        const char* name;
        std::vector<double> pixels;
        int k;
        double expected;
    };
    const std::vector<precision_case> cases = {
        // slope 10.2: 25 * 10.2 in double is 254.99999999999997
        {"0..25 to 0..255, the brightest", {25, 0}, 25, 255},
        // slope 5/3, offset -25/3: with the offset rounded to double, 8 gives 4.9999999999999991
        {"5..158 to 0..255, grey value 8", {5, 158}, 8, 5},
    };
    for (const precision_case& c : cases) {
        test_image image(1, 2, c.pixels);
        double table[256];
        rescale(image.u, 1, 2, 255, 0, 255, table);
        EXPECT_EQ(table[c.k], c.expected) << c.name;
    }
}

TEST(Rescale, LeavesTheImageAsItWas) {
    test_image image(3, 1, {5, 60, 7});
    double table[256];
    rescale(image.u, 3, 1, 255, -1000, 1000, table);
    EXPECT_EQ(image.u[1][1], 5);
    EXPECT_EQ(image.u[2][1], 60);
    EXPECT_EQ(image.u[3][1], 7);
}

TEST(GammaCorrect, SpecialFactors) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::function<void(const double*)>>> cases = {
        {1.0,
         [](const double* table) {
             for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i) << "gamma 1, entry " << i;
         }},
        {0.0,  // exponent +infinity: everything below 255 goes to 0
         [](const double* table) {
             for (int i = 0; i < 255; ++i) EXPECT_EQ(table[i], 0) << "gamma 0, entry " << i;
             EXPECT_EQ(table[255], 255);
         }},
        {-2.0,  // negative exponent: 0 goes to infinity, the rest above 255
         [inf](const double* table) {
             EXPECT_EQ(table[0], inf);
             for (int i = 1; i < 255; ++i) EXPECT_GT(table[i], 255) << "gamma -2, entry " << i;
             EXPECT_EQ(table[255], 255);
         }},
    };
    for (const auto& [gamma, check] : cases) {
        double table[256];
        gamma_correct(gamma, 255, table);
        check(table);
    }
}

TEST(GammaCorrect, LiftsAboveOneAndLowersBelow) {
    struct gamma_case {
        double gamma, at64, at128;
    };
    const std::vector<gamma_case> cases = {
        {2.0, 127.749755, 180.665437},
        {0.5, 16.062745, 64.250980},
    };
    for (const gamma_case& c : cases) {
        double table[256];
        gamma_correct(c.gamma, 255, table);
        EXPECT_EQ(table[0], 0) << "gamma " << c.gamma;
        EXPECT_NEAR(table[64], c.at64, 1e-6) << "gamma " << c.gamma;
        EXPECT_NEAR(table[128], c.at128, 1e-6) << "gamma " << c.gamma;
        EXPECT_DOUBLE_EQ(table[255], 255) << "gamma " << c.gamma;
    }
}

TEST(HistEqual, TablesOfSmallImages) {
    const std::vector<table_case> cases = {
        {"16 x 16, every grey value once", 16, 16, every_grey_value(), [](int k) { return k; }},
        {"one grey value: 0 below it, 255 from it on", 3, 2, {77, 77, 77, 77, 77, 77},
         [](int k) { return k < 77 ? 0 : 255; }},
        {"3 x 1 of 0, 128, 255", 3, 1, {0, 128, 255},
         [](int k) { return k < 128 ? 85 : k < 255 ? 170 : 255; }},
        // Ties: bin 0 reaches the target 2 of level 128 exactly and goes there.
        {"2 x 2 of 0, 0, 100, 200", 2, 2, {0, 100, 0, 200},
         [](int k) { return k < 100 ? 127 : k < 200 ? 191 : 255; }},
        {"100.7 counts in bin 100", 2, 1, {200, 100.7}, [](int k) { return k < 100 ? 0 : k < 200 ? 127 : 255; }},
        {"no pixels: every entry 0", 4, 0, {}, [](int) { return 0; }},
    };
    for (const table_case& c : cases) {
        test_image image(c.nx, c.ny, c.pixels);
        double table[256];
        hist_equal(image.u, image.nx, image.ny, 255, table);
        expect_table(c, table);
    }
}

// The walk against its closed form: entry b is the smallest level j in 1..256
// with 256 * S(b) <= j * N, less one, where S(b) counts the pixels up to b.
TEST(HistEqual, AgreesWithTheClosedFormOnRandomImages) {
    std::mt19937 generator(20240601);
    for (auto [nx, ny] : {std::pair{1L, 1L}, {7L, 5L}, {13L, 17L}, {64L, 3L}}) {
        std::uniform_int_distribution<int> grey_value(40, 180);  // leaves empty bins at both ends
        std::vector<double> pixels(static_cast<std::size_t>(nx * ny));
        for (double& p : pixels) p = grey_value(generator);
        test_image image(nx, ny, pixels);
        double table[256];
        hist_equal(image.u, nx, ny, 255, table);

        long counts[256] = {};
        for (double p : pixels) ++counts[static_cast<int>(p)];
        long cumulative = 0, n = nx * ny;
        for (int b = 0; b < 256; ++b) {
            cumulative += counts[b];
            long level = 1;
            while (256 * cumulative > level * n) ++level;
            EXPECT_EQ(table[b], level - 1) << nx << " x " << ny << ", bin " << b;
        }
    }
}

TEST(ApplyTable, LooksUpTruncatedGreyValuesAndLeavesOthers) {
    double table[256];
    for (int k = 0; k < 256; ++k) table[k] = 1000.5 + k;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    test_image image(4, 2, {0, 3.9, 255.5, -0.5, 256, -1, nan, 300});
    apply_table(image.u, 4, 2, 255, table);

    EXPECT_EQ(image.u[1][1], 1000.5);
    EXPECT_EQ(image.u[2][1], 1003.5);  // 3.9 truncates to 3
    EXPECT_EQ(image.u[3][1], 1255.5);
    EXPECT_EQ(image.u[4][1], 1000.5);  // -0.5 truncates to 0
    EXPECT_EQ(image.u[1][2], 256);     // no entries beyond 255 ...
    EXPECT_EQ(image.u[2][2], -1);      // ... or below 0
    EXPECT_TRUE(std::isnan(image.u[3][2]));
    EXPECT_EQ(image.u[4][2], 300);
    for (long i = 0; i < 6; ++i) {
        EXPECT_EQ(image.u[i][0], 128) << "border, column " << i;
        EXPECT_EQ(image.u[i][3], 128) << "border, column " << i;
    }
}

}  // namespace
