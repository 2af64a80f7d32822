/*
 * Compares the morphology operators with results written by hand, with a brute-force definition
 * and with one another, and checks the statistics of small images. The operators work in place and
 * take a mask size m, so with_m and enhancement bind it to give the shape that run_on calls on a
 * fresh copy of the input. Results are compared without a tolerance, which suits small whole
 * numbers and simple fractions that float holds exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "morphology/analyse.hpp"
#include "tests/image_fixtures.hpp"
#include "morphology/operators.hpp"
#include "tests/ramp_with_unit_mask.hpp"

namespace {

using test::clipped_extreme;
using test::run_on;
using test::rows;
using square_operator = void (*)(long, long, long, grey::image_matrix<float>);

struct operator_case {
    std::string name;
    std::function<void(long, long, grey::image_matrix<float>)> run;
    rows expected;
};

// The operator is a template argument, so the returned callable stores only m, by value, and may
// outlive this call.
template <square_operator op>
std::function<void(long, long, grey::image_matrix<float>)> with_m(long m) {
    return [m](long nx, long ny, grey::image_matrix<float> u) { op(nx, ny, m, u); };
}

auto enhancement(long m, float amount) {
    return [m, amount](long nx, long ny, grey::image_matrix<float> u) {
        grey::contrast_enhancement(nx, ny, m, amount, u);
    };
}

TEST(SquareMorphology, ThreeByThreeRampWithUnitMask) {
    // The same choice numbers as gorsel's menu, so that one table serves both.
    const auto operation = [](long choice) -> std::function<void(long, long, grey::image_matrix<float>)> {
        // with_m returns a std::function and enhancement a closure of its own type; the stated
        // return type converts both, where a deduced one would not compile. Any number outside 0
        // to 6 selects the contrast enhancement.
        switch (choice) {
            case 0: return with_m<grey::dilation>(1);
            case 1: return with_m<grey::erosion>(1);
            case 2: return with_m<grey::closing>(1);
            case 3: return with_m<grey::opening>(1);
            case 4: return with_m<grey::white_top_hat>(1);
            case 5: return with_m<grey::black_top_hat>(1);
            case 6: return with_m<grey::selfdual_top_hat>(1);
            default: return enhancement(1, test::ramp_enhancement_factor);
        }
    };
    for (const auto& c : test::ramp_cases) EXPECT_EQ(run_on(test::ramp_input, operation(c.choice)), c.expected) << c.operation;
}

TEST(SquareMorphology, SingleBrightPixel) {
    const rows dot3 = {{0, 0, 0}, {0, 255, 0}, {0, 0, 0}};
    const rows all255(3, std::vector<float>(3, 255));
    const rows all0(3, std::vector<float>(3, 0));
    const rows ring = {{255, 255, 255}, {255, 0, 255}, {255, 255, 255}};
    // These values fit input + amount x (white top hat - black top hat): 255 + (255 - 0) = 510 in
    // the centre and 0 + (0 - 255) = -255 around it. The results are not cut to 0..255.
    const rows enhanced = {{-255, -255, -255}, {-255, 510, -255}, {-255, -255, -255}};
    const operator_case three[] = {
        {"dilation", with_m<grey::dilation>(1), all255},
        {"closing", with_m<grey::closing>(1), all255},
        {"erosion", with_m<grey::erosion>(1), all0},
        {"opening", with_m<grey::opening>(1), all0},
        {"white top hat", with_m<grey::white_top_hat>(1), dot3},
        {"black top hat", with_m<grey::black_top_hat>(1), ring},
        {"selfdual top hat", with_m<grey::selfdual_top_hat>(1), all255},
        {"contrast enhancement", enhancement(1, 1.0f), enhanced},
    };
    for (const auto& c : three) EXPECT_EQ(run_on(dot3, c.run), c.expected) << "3x3 " << c.name;

    // With background left around the dilated 3 x 3 block, the closing's erosion shrinks it back
    // to the dot. In the 3 x 3 image the dilation had filled everything, and the square clipped to
    // the image met no zero.
    rows dot5(5, std::vector<float>(5, 0));
    dot5[2][2] = 255;
    rows block = dot5;
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) block[j][i] = 255;
    const rows zero5(5, std::vector<float>(5, 0));
    EXPECT_EQ(run_on(dot5, with_m<grey::dilation>(1)), block);
    EXPECT_EQ(run_on(dot5, with_m<grey::closing>(1)), dot5);
    EXPECT_EQ(run_on(dot5, with_m<grey::black_top_hat>(1)), zero5);
}

TEST(SquareMorphology, ZeroMaskChangesNothingAndTopHatsVanish) {
    const rows input = {{3, 1, 4, 1}, {5, 9, 2, 6}};
    const rows zero(2, std::vector<float>(4, 0));
    for (grey::square_operator op : std::initializer_list<grey::square_operator>{grey::erosion, grey::dilation, grey::opening, grey::closing})
        EXPECT_EQ(run_on(input, [op](long nx, long ny, auto u) { op(nx, ny, 0, u); }), input);
    for (grey::square_operator op : std::initializer_list<grey::square_operator>{grey::white_top_hat, grey::black_top_hat, grey::selfdual_top_hat})
        EXPECT_EQ(run_on(input, [op](long nx, long ny, auto u) { op(nx, ny, 0, u); }), zero);
    // Both top hats vanish for m = 0, so the factor 7.5 has nothing to scale.
    EXPECT_EQ(run_on(input, enhancement(0, 7.5f)), input);
}

// The generator is taken by reference, so successive calls give different images, while a fixed
// seed repeats the same sequence with the same standard library.
rows random_image(std::mt19937& random, long nx, long ny) {
    std::uniform_int_distribution<int> grey_value(0, 255);
    rows image(ny, std::vector<float>(nx));
    for (auto& row : image)
        for (auto& v : row) v = static_cast<float>(grey_value(random));
    return image;
}

TEST(SquareMorphology, ErosionAndDilationAreTheClippedSquareExtremes) {
    std::mt19937 random(20261218);
    const std::pair<long, long> shapes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {3, 2}, {5, 5}, {17, 4}, {4, 17}, {23, 19}};
    for (auto [nx, ny] : shapes) {
        rows image = random_image(random, nx, ny);
        // From m = max(nx, ny) - 1 on, each clipped square covers the whole image. For 23 x 19
        // that begins at m = 22, and the loop runs to 25.
        for (long m = 0; m <= std::max(nx, ny) + 2; ++m) {
            std::string where = std::to_string(nx) + "x" + std::to_string(ny) + " m=" + std::to_string(m);
            auto erode = [m](long w, long h, auto u) { grey::erosion(w, h, m, u); };
            auto dilate = [m](long w, long h, auto u) { grey::dilation(w, h, m, u); };
            ASSERT_EQ(run_on(image, erode), clipped_extreme(image, m, true)) << "erosion " << where;
            ASSERT_EQ(run_on(image, dilate), clipped_extreme(image, m, false)) << "dilation " << where;
        }
    }
}

TEST(SquareMorphology, HugeMaskCoversTheWholeImage) {
    const rows input = {{7, 3, 9}, {4, 8, 5}};
    // The side 2m + 1 is far beyond both the image and a 32-bit integer, yet each pixel must get
    // the extreme of the whole image, 3 or 9.
    auto erode = [](long nx, long ny, auto u) { grey::erosion(nx, ny, 1000000000000L, u); };
    auto dilate = [](long nx, long ny, auto u) { grey::dilation(nx, ny, 1000000000000L, u); };
    EXPECT_EQ(run_on(input, erode), rows(2, std::vector<float>(3, 3)));
    EXPECT_EQ(run_on(input, dilate), rows(2, std::vector<float>(3, 9)));
}

TEST(SquareMorphology, SelfdualTopHatIsClosingMinusOpening) {
    std::mt19937 random(7);
    rows image = random_image(random, 13, 9);
    for (long m : {1L, 2L, 4L}) {
        // Each operator starts from its own copy of the image, so the closing does not feed the
        // opening.
        rows closed = run_on(image, [m](long nx, long ny, auto u) { grey::closing(nx, ny, m, u); });
        rows opened = run_on(image, [m](long nx, long ny, auto u) { grey::opening(nx, ny, m, u); });
        rows selfdual = run_on(image, [m](long nx, long ny, auto u) { grey::selfdual_top_hat(nx, ny, m, u); });
        for (size_t y = 0; y < image.size(); ++y)
            for (size_t x = 0; x < image[0].size(); ++x)
                ASSERT_EQ(selfdual[y][x], closed[y][x] - opened[y][x]) << "m=" << m;
    }
}

struct statistics_case {
    std::string name;
    rows image;
    float min, max, mean, variance;
};

TEST(Analyse, StatisticsOfSmallImages) {
    // The variance divides by the number of pixels: {0, 2} has mean 1 and variance (1 + 1) / 2 =
    // 1, where dividing by n - 1 would give 2. The last image sums to -8, so its mean is -2 and
    // its variance (110.25 + 6.25 + 25 + 9) / 4 = 37.625.
    const statistics_case cases[] = {
        {"constant 7", rows(3, std::vector<float>(4, 7)), 7, 7, 7, 0},
        {"population variance", {{0, 2}}, 0, 2, 1, 1},
        {"negative and fractional", {{-12.5f, 0.5f}, {3, 1}}, -12.5f, 3, -2, 37.625f},
    };
    for (const auto& c : cases) {
        long ny = static_cast<long>(c.image.size()), nx = static_cast<long>(c.image[0].size());
        auto u = test::matrix_from(c.image);
        float min, max, mean, variance;
        grey::analyse(u, nx, ny, &min, &max, &mean, &variance);
        // EXPECT rather than ASSERT lets a failed case go on to release its matrix.
        EXPECT_EQ(min, c.min) << c.name;
        EXPECT_EQ(max, c.max) << c.name;
        EXPECT_EQ(mean, c.mean) << c.name;
        EXPECT_EQ(variance, c.variance) << c.name;
        grey::disalloc_matrix(u, nx + 2, ny + 2);
    }
}

}  // namespace
