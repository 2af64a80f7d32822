// The three table builders and the look-up, on the smallest images that show
// each behaviour. Every fixture's border holds 128, so a builder that strays
// onto the border changes its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pointops/grey_tables.hpp"
#include "tests/image_fixtures.hpp"
#include "threads/shared_work.hpp"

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

// ---- Every depth: the table of maxval + 1 entries ----

const long depths[] = {1, 15, 100, 255, 256, 4095, 65535};

// A table of maxval + 1 entries and one more beyond them holding a value no
// builder gives, so that an entry written or read past the end shows.
constexpr double beyond = -12345.5;
std::vector<double> table_for(long maxval) { return std::vector<double>(static_cast<std::size_t>(maxval + 2), beyond); }

// Entries 0 ... maxval against expected(k), exactly, and the one beyond the
// table untouched; the first wrong entry is reported with its row.
template <typename Expected>
void expect_entries(const std::vector<double>& table, long maxval, Expected expected, const std::string& row) {
    long wrong = 0, first = 0;
    for (long k = 0; k <= maxval; ++k)
        if (!(table[static_cast<std::size_t>(k)] == expected(k)) && wrong++ == 0) first = k;
    EXPECT_EQ(wrong, 0) << row << ": entry " << first << " is " << table[static_cast<std::size_t>(first)] << ", not "
                        << expected(first);
    EXPECT_EQ(table[static_cast<std::size_t>(maxval + 1)], beyond) << row << ": written past entry " << maxval;
}

struct depth_image {
    std::string name;
    long nx, ny;
    std::vector<double> pixels;
};

// The images of the depth table, made for one maxval: values anywhere in
// 0 ... maxval with fractions among them, one value, one pixel, every level
// (some twice), none, the two ends alone with every bin between empty, and
// values just outside 0 ... maxval (and NaN), which no bin holds.
// The first has 19 x 12 pixels: 228 / 101 * 101 comes out below 228 in
// double, so that at maxval 100 equalization by shares in floating point
// would leave the brightest bins without a level.
std::vector<depth_image> images_at(long maxval) {
    std::mt19937 generator(static_cast<unsigned>(maxval));
    std::uniform_int_distribution<long> level(0, maxval);
    std::vector<double> random(19 * 12);
    for (std::size_t k = 0; k < random.size(); ++k)
        random[k] = static_cast<double>(level(generator)) + (k % 3 == 0 ? 0.75 : 0);

    const long side = 256, rows = (maxval + side) / side;
    std::vector<double> every(static_cast<std::size_t>(side * rows));
    for (std::size_t k = 0; k < every.size(); ++k) every[k] = static_cast<double>(static_cast<long>(k) % (maxval + 1));

    const double middle = static_cast<double>(maxval / 2);
    return {
        {"random", 19, 12, random},
        {"one grey value", 3, 2, std::vector<double>(6, middle)},
        {"one pixel", 1, 1, {static_cast<double>(maxval)}},
        {"every level", side, rows, every},
        {"no pixels", 0, 3, {}},
        {"only the ends", 3, 1, {0, static_cast<double>(maxval), 0}},
        {"values without a bin", 4, 2,
         {-1, maxval + 1.0, middle, maxval + 0.5, -0.5, 70000, std::numeric_limits<double>::quiet_NaN(), 0}},
    };
}

std::string row_name(const char* builder, long maxval, const depth_image& image, long threads) {
    return std::string(builder) + " at " + std::to_string(maxval) + ", " + image.name + ", " + std::to_string(threads) +
           " threads";
}

// The straight line in long double, straight from its definition: entry k.
std::function<double(long)> straight_line(const depth_image& image, long maxval, double a, double b) {
    double min = static_cast<double>(maxval), max = 0;
    for (double p : image.pixels) {
        if (p <= min) min = p;
        if (p >= max) max = p;
    }
    if (min == max) return [a](long) { return a; };
    const long double slope = (static_cast<long double>(a) - b) / (static_cast<long double>(min) - max);
    const long double offset = a - min * slope;
    return [slope, offset](long k) { return static_cast<double>(k * slope + offset); };
}

// The equalization in whole numbers: the smallest level j in 1 ... L with
// L * S(b) <= j * N, less one (every product here far below 2^63).
std::vector<long> equalized_levels(const depth_image& image, long maxval) {
    std::vector<long> counts(static_cast<std::size_t>(maxval + 1));
    for (double p : image.pixels)
        if (p > -1 && p < static_cast<double>(maxval) + 1) ++counts[static_cast<std::size_t>(p)];
    const long n = image.nx * image.ny, levels = maxval + 1;
    std::vector<long> table(counts.size());
    long cumulative = 0;
    for (std::size_t b = 0; b < counts.size(); ++b) {
        cumulative += counts[b];
        table[b] = n == 0 ? 0 : std::max(1L, (levels * cumulative + n - 1) / n) - 1;
    }
    return table;
}

// Each builder against its formula at every depth, on one thread and with
// the work cut into shares of single values over three threads (each with
// its own maxval + 1 counts).
TEST(EveryDepth, BuildersFollowTheirFormulas) {
    const double gammas[] = {2.2, 0.5, 1, -1};
    for (long threads : {1L, 3L}) {
        set_work_threads(threads, threads == 1 ? least_values_per_share : 1);
        for (long maxval : depths) {
            const double top = static_cast<double>(maxval);
            const std::pair<double, double> line_ends[] = {{0, top}, {-20.5, 300.25}, {1e5, -7}};
            for (const depth_image& image : images_at(maxval)) {
                test_image u(image.nx, image.ny, image.pixels);
                for (const auto& [a, b] : line_ends) {
                    std::vector<double> table = table_for(maxval);
                    rescale(u.u, u.nx, u.ny, maxval, a, b, table.data());
                    expect_entries(table, maxval, straight_line(image, maxval, a, b),
                                   row_name("rescale", maxval, image, threads) + " to " + std::to_string(a) + ", " +
                                       std::to_string(b));
                }
                std::vector<double> table = table_for(maxval);
                hist_equal(u.u, u.nx, u.ny, maxval, table.data());
                const std::vector<long> levels = equalized_levels(image, maxval);
                expect_entries(table, maxval,
                               [&](long k) { return static_cast<double>(levels[static_cast<std::size_t>(k)]); },
                               row_name("hist_equal", maxval, image, threads));
                for (std::size_t k = 0; k < image.pixels.size(); ++k) {
                    const double now = u.u[static_cast<long>(k) % u.nx + 1][static_cast<long>(k) / u.nx + 1];
                    ASSERT_TRUE(now == image.pixels[k] || (std::isnan(now) && std::isnan(image.pixels[k])))
                        << row_name("the builders changed the image", maxval, image, threads) << ", pixel " << k;
                }
            }
            for (double gamma : gammas) {
                std::vector<double> table = table_for(maxval);
                gamma_correct(gamma, maxval, table.data());
                expect_entries(table, maxval,
                               [&](long i) {
                                   if (gamma == 1) return static_cast<double>(i);
                                   return std::pow(static_cast<double>(i) / top, 1.0 / gamma) * top;
                               },
                               "gamma_correct " + std::to_string(gamma) + " at " + std::to_string(maxval));
                EXPECT_EQ(table[static_cast<std::size_t>(maxval)], top) << "gamma " << gamma << " at " << maxval;
            }
        }
    }
    set_work_threads(1, least_values_per_share);
}

// The exponent 1 is the identity at every depth, also where the quotient
// and the product miss i by one unit in the last place (maxval 22, 100).
TEST(EveryDepth, GammaOneKeepsEveryGreyValue) {
    for (long maxval = 1; maxval <= 1000; ++maxval) {
        std::vector<double> table = table_for(maxval);
        gamma_correct(1, maxval, table.data());
        expect_entries(table, maxval, [](long i) { return static_cast<double>(i); },
                       "gamma 1 at " + std::to_string(maxval));
    }
}

// The equalization of 256 levels as a walk over double counts with the share
// N / 256, kept here as the reference that every 8-bit table must equal.
void walk_of_256_levels(image_matrix<double> u, long nx, long ny, double* table) {
    double counts[256] = {};
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j)
            if (u[i][j] > -1 && u[i][j] < 256) counts[static_cast<int>(u[i][j])] += 1;
    const double pixels = nx > 0 && ny > 0 ? static_cast<double>(nx) * static_cast<double>(ny) : 0;
    const double share = pixels / 256;
    int b = 0;
    double cumulative = counts[0];
    for (int j = 1; j <= 256; ++j) {
        double target = j * share;
        while (b <= 255 && target >= cumulative) {
            table[b] = j - 1;
            ++b;
            if (b <= 255) cumulative += counts[b];
        }
    }
}

// At 255 the exact levels are the walk's, on images of every kind: any size
// (none, negative), a few levels or all of them, fractions, and values that
// fall into no bin, which still count among the N.
TEST(EveryDepth, EqualizationAt255IsTheWalkOf256Levels) {
    std::mt19937 generator(5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int trial = 0; trial < 400; ++trial) {
        const long nx = std::uniform_int_distribution<long>(trial == 0 ? -2 : 0, 45)(generator);
        const long ny = std::uniform_int_distribution<long>(0, 37)(generator);
        const int lowest = std::uniform_int_distribution<int>(0, 255)(generator);
        const int highest = std::uniform_int_distribution<int>(lowest, 255)(generator);
        std::uniform_int_distribution<int> level(lowest, highest), kind(0, 19);
        std::vector<double> pixels(static_cast<std::size_t>(std::max(0L, nx) * ny));
        for (double& p : pixels) {
            const int k = kind(generator);
            p = k == 0 ? -3.5 : k == 1 ? 256 : k == 2 ? nan : k == 3 ? level(generator) + 0.5 : level(generator);
        }
        test_image image(std::max(0L, nx), ny, pixels);
        double expected[256], table[256];
        walk_of_256_levels(image.u, nx, ny, expected);
        hist_equal(image.u, nx, ny, 255, table);
        for (int b = 0; b < 256; ++b)
            ASSERT_EQ(table[b], expected[b]) << "trial " << trial << ", " << nx << " x " << ny << ", bin " << b;
    }
}

// A value whose truncation lies outside 0 ... maxval, or NaN, has no entry
// and stays; the entry just past the table would give `beyond`.
TEST(EveryDepth, LookUpLeavesValuesWithoutAnEntry) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (long maxval : depths) {
        std::vector<double> table = table_for(maxval);
        for (long k = 0; k <= maxval; ++k) table[static_cast<std::size_t>(k)] = 0.25 + static_cast<double>(k);
        const double top = static_cast<double>(maxval);
        struct look_up {
            double pixel, becomes;
        };
        const look_up cases[] = {
            {0, 0.25},         {-0.5, 0.25}, {top, top + 0.25}, {top + 0.5, top + 0.25}, {1.5, 1.25},
            {top + 1, top + 1}, {-1, -1},     {1e300, 1e300},   {-1e300, -1e300},
        };
        std::vector<double> pixels;
        for (const look_up& c : cases) pixels.push_back(c.pixel);
        pixels.push_back(nan);
        test_image image(static_cast<long>(pixels.size()), 1, pixels);
        apply_table(image.u, image.nx, 1, maxval, table.data());
        for (std::size_t k = 0; k < std::size(cases); ++k)
            EXPECT_EQ(image.u[static_cast<long>(k) + 1][1], cases[k].becomes)
                << "maxval " << maxval << ", pixel " << cases[k].pixel;
        EXPECT_TRUE(std::isnan(image.u[image.nx][1])) << "maxval " << maxval;
        for (long i = 0; i < image.nx + 2; ++i) {
            EXPECT_EQ(image.u[i][0], 128) << "border, column " << i;
            EXPECT_EQ(image.u[i][2], 128) << "border, column " << i;
        }
    }
}

}  // namespace
