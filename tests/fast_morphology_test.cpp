// The fast erosion and dilation held against their meaning, the extreme over
// the clipped square computed by brute force, and against the full-window
// scan: same bits at every pixel, for every shape and every m, border
// untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "morphology/block_extremes.hpp"
#include "morphology/full_scan.hpp"
#include "tests/image_fixtures.hpp"
#include "image/image_matrix.hpp"
#include "morphology/operators.hpp"
#include "tests/thread_dimension.hpp"
#include "tests/vector_forms.hpp"

using namespace grey;

namespace {

// A value the operators must never write: it stands in the border.
constexpr float border_mark = -12345.5f;

struct image : test::held_matrix<float> {
    image(long width, long height)
        : held_matrix(width, height,
                      test::matrix_of<float>(width, height, [](long, long) { return border_mark; }, border_mark)) {}
    image(const image& other)
        : held_matrix(other.nx, other.ny,
                      test::matrix_of<float>(other.nx, other.ny, [&](long i, long j) { return other.u[i][j]; },
                                             border_mark)) {}
};

// Whole grey values 0 ... levels - 1; few levels give many ties.
image random_image(long nx, long ny, int levels, std::mt19937& random) {
    image picture(nx, ny);
    std::uniform_int_distribution<int> value(0, levels - 1);
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j) picture.u[i][j] = static_cast<float>(value(random));
    return picture;
}

// The first pixel (or border element) where the two differ in any bit, or "".
std::string first_difference(const image& got, const image& want) {
    for (long i = 0; i < got.nx + 2; ++i)
        for (long j = 0; j < got.ny + 2; ++j)
            if (std::bit_cast<std::uint32_t>(got.u[i][j]) != std::bit_cast<std::uint32_t>(want.u[i][j]))
                return "u[" + std::to_string(i) + "][" + std::to_string(j) + "] = " + std::to_string(got.u[i][j]) +
                       ", expected " + std::to_string(want.u[i][j]);
    return "";
}

using elementary = void (*)(long, long, long, image_matrix<float>);

// The meaning of erosion (minimum) and dilation (maximum), computed the
// obvious way: every pixel gets the extreme of the square of half-size m
// around it, clipped to the image. The border is copied as it stands.
image clipped_square_extreme(const image& input, long m, bool minimum) {
    image result(input);
    for (long i = 1; i <= input.nx; ++i)
        for (long j = 1; j <= input.ny; ++j) {
            float best = input.u[i][j];
            for (long a = std::max(1L, i - m); a <= std::min(input.nx, i + m); ++a)
                for (long b = std::max(1L, j - m); b <= std::min(input.ny, j + m); ++b)
                    best = minimum ? std::min(best, input.u[a][b]) : std::max(best, input.u[a][b]);
            result.u[i][j] = best;
        }
    return result;
}

struct shape {
    long nx, ny;
};

// Single pixels and single lines, lines shorter and longer than the 16-line
// bundles, bundle remainders, and shapes where 2m+1 blocks end just inside,
// on, or just past the end of a line.
const shape shapes[] = {{1, 1},  {1, 9},  {9, 1},   {2, 3},   {3, 2},   {17, 5},  {5, 17},  {16, 16},
                        {15, 33}, {33, 15}, {64, 33}, {31, 47}, {100, 3}, {3, 100}, {7, 130}, {130, 7}};

// Every way the blockwise form can run in one build of the vectors: whole
// columns in step or (with no scratch allowed for them) strips of rows.
std::vector<blockwise_options> every_way(test::vectors v) {
    const bool widest = v == test::vectors::widest;
    return {{.widest_vectors = widest}, {.in_step_limit = 0, .widest_vectors = widest}};
}

std::string way(const blockwise_options& options) {
    return "limit " + std::to_string(options.in_step_limit) + (options.widest_vectors ? ", widest vectors" : ", fours");
}

// One form of erosion and dilation, under the name the failures give.
struct form {
    std::string name;
    std::function<void(long, long, long, image_matrix<float>)> erode, dilate;
};

// With the portable vectors, the public operators and the full scan too.
std::vector<form> every_form(test::vectors v) {
    std::vector<form> forms;
    if (v == test::vectors::portable)
        forms = {{"erosion and dilation", static_cast<square_operator>(erosion), static_cast<square_operator>(dilation)}, {"full scan", erosion_full_scan, dilation_full_scan}};
    for (const blockwise_options& options : every_way(v))
        forms.push_back({"blockwise, " + way(options),
                         [options](long nx, long ny, long m, image_matrix<float> u) { filter_blockwise<smaller>(nx, ny, m, u, u, options); },
                         [options](long nx, long ny, long m, image_matrix<float> u) { filter_blockwise<larger>(nx, ny, m, u, u, options); }});
    return forms;
}

// Every m from 0 to past the longer side, and masks wider than the image
// many times over, which cost no more and give the image extreme everywhere.
std::vector<long> masks_for(const shape& s) {
    std::vector<long> masks;
    for (long m = 0; m <= std::max(s.nx, s.ny) + 2; ++m) masks.push_back(m);
    masks.push_back(1000);
    masks.push_back(1L << 40);
    return masks;
}

// The public operators, the full scan and every way of the blockwise form
// give the extreme over the clipped square, bit for bit, border untouched.
class FastMorphologyForms : public test::each_vector_build {};

TEST_P(FastMorphologyForms, EveryFormGivesTheClippedSquareExtremeForEveryShapeAndMask) {
    std::mt19937 random(6);
    const std::vector<form> forms = every_form(GetParam());
    for (const shape& s : shapes) {
        for (int levels : {256, 3}) {
            const image input = random_image(s.nx, s.ny, levels, random);
            for (long m : masks_for(s)) {
                const image minimum = clipped_square_extreme(input, m, true);
                const image maximum = clipped_square_extreme(input, m, false);
                for (const form& f : forms) {
                    image eroded(input), dilated(input);
                    f.erode(s.nx, s.ny, m, eroded.u);
                    f.dilate(s.nx, s.ny, m, dilated.u);
                    const std::string where = " of " + std::to_string(s.nx) + " x " + std::to_string(s.ny) + " (" +
                                              std::to_string(levels) + " levels), m = " + std::to_string(m) + ", " +
                                              f.name;
                    ASSERT_EQ(first_difference(eroded, minimum), "") << "erosion" << where;
                    ASSERT_EQ(first_difference(dilated, maximum), "") << "dilation" << where;
                }
            }
        }
    }
}

// Shared out over threads, down to shares of a single value: bands of whole
// columns with their halos (which meet the image's edges on the narrow
// shapes and where the last band is short), strips of rows and bundles of
// columns, each form still gives the clipped square extreme.
TEST_P(FastMorphologyForms, EveryFormGivesTheClippedSquareExtremeOnAnyNumberOfThreads) {
    const test::one_thread_after restore;
    std::mt19937 random(9);
    std::vector<form> forms = every_form(GetParam());
    if (GetParam() == test::vectors::portable) forms.erase(forms.begin() + 1);  // the full scan has no threads
    for (const shape& s : {shape{64, 33}, shape{31, 47}, shape{130, 7}, shape{7, 130}, shape{15, 33}, shape{200, 3}}) {
        const image input = random_image(s.nx, s.ny, 256, random);
        for (long m : {1L, 2L, 3L, 9L, 40L}) {
            const image minimum = clipped_square_extreme(input, m, true);
            const image maximum = clipped_square_extreme(input, m, false);
            for (long threads : test::thread_counts_beside_one()) {
                test::share_on(threads);
                for (const form& f : forms) {
                    image eroded(input), dilated(input);
                    f.erode(s.nx, s.ny, m, eroded.u);
                    f.dilate(s.nx, s.ny, m, dilated.u);
                    const std::string where = " of " + std::to_string(s.nx) + " x " + std::to_string(s.ny) +
                                              ", m = " + std::to_string(m) + ", " + f.name + ", " +
                                              test::threads_name(threads);
                    ASSERT_EQ(first_difference(eroded, minimum), "") << "erosion" << where;
                    ASSERT_EQ(first_difference(dilated, maximum), "") << "dilation" << where;
                }
            }
            grey::set_work_threads(1, least_values_per_share);
        }
    }
}

// A larger image than above, with a bright and a dark line through it,
// covers many bundles of both passes, whole columns in step and in strips.
TEST_P(FastMorphologyForms, LargeImageMatchesTheFullScan) {
    std::mt19937 random(20);
    image input = random_image(333, 201, 256, random);
    for (long j = 1; j <= 201; ++j) input.u[100][j] = 255;
    for (long i = 1; i <= 333; ++i) input.u[i][77] = 0;
    for (long m : {1L, 2L, 7L, 16L, 50L, 199L, 200L, 201L}) {
        image eroded_oracle(input), dilated_oracle(input);
        erosion_full_scan(333, 201, m, eroded_oracle.u);
        dilation_full_scan(333, 201, m, dilated_oracle.u);
        for (const blockwise_options& options : every_way(GetParam())) {
            image eroded(input), dilated(input);
            filter_blockwise<smaller>(333, 201, m, eroded.u, eroded.u, options);
            filter_blockwise<larger>(333, 201, m, dilated.u, dilated.u, options);
            ASSERT_EQ(first_difference(eroded, eroded_oracle), "") << "erosion, m = " << m << ", " << way(options);
            ASSERT_EQ(first_difference(dilated, dilated_oracle), "") << "dilation, m = " << m << ", " << way(options);
        }
    }
}

// Opening and closing feed one fast pass into the next: each is the clipped
// square extremes taken in its order.
TEST(FastMorphology, OpeningAndClosingAreTheClippedSquareExtremesInTurn) {
    struct composition {
        const char* name;
        elementary run;
        bool first_minimum;
    };
    const composition compositions[] = {{"opening", opening, true}, {"closing", closing, false}};
    std::mt19937 random(3);
    for (const shape& s : {shape{64, 33}, shape{17, 5}, shape{1, 9}}) {
        const image input = random_image(s.nx, s.ny, 256, random);
        for (long m : {1L, 2L, 4L, 9L, 40L})
            for (const composition& c : compositions) {
                image result(input);
                c.run(s.nx, s.ny, m, result.u);
                const image expected =
                    clipped_square_extreme(clipped_square_extreme(input, m, c.first_minimum), m, !c.first_minimum);
                ASSERT_EQ(first_difference(result, expected), "") << c.name << " " << s.nx << " x " << s.ny << ", m = " << m;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, FastMorphologyForms, testing::Values(test::vectors::portable, test::vectors::widest),
                         test::vectors_name);

}  // namespace
