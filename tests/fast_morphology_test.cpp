// The block-wise erosion and dilation held against the full-window scan:
// same bits at every pixel, for every shape and every m, border untouched.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "block_extremes.hpp"
#include "full_scan.hpp"
#include "image_matrix.hpp"
#include "operators.hpp"

using namespace grey;

namespace {

// A value the operators must never write: it stands in the border.
constexpr float border_mark = -12345.5f;

struct image {
    long nx, ny;
    image_matrix<float> u = nullptr;

    image(long width, long height) : nx(width), ny(height) {
        alloc_matrix(&u, nx + 2, ny + 2);
        for (long i = 0; i < nx + 2; ++i)
            for (long j = 0; j < ny + 2; ++j) u[i][j] = border_mark;
    }
    image(const image& other) : image(other.nx, other.ny) {
        for (long i = 1; i <= nx; ++i)
            for (long j = 1; j <= ny; ++j) u[i][j] = other.u[i][j];
    }
    image& operator=(const image&) = delete;
    ~image() { disalloc_matrix(u, nx + 2, ny + 2); }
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

struct shape {
    long nx, ny;
};

// Single pixels and single lines, lines shorter and longer than the 16-line
// bundles, bundle remainders, and shapes where 2m+1 blocks end just inside,
// on, or just past the end of a line.
const shape shapes[] = {{1, 1},  {1, 9},  {9, 1},   {2, 3},   {3, 2},   {17, 5},  {5, 17},  {16, 16},
                        {15, 33}, {33, 15}, {64, 33}, {31, 47}, {100, 3}, {3, 100}, {7, 130}, {130, 7}};

// Every way the blockwise form can run: whole columns in step or (with no
// scratch allowed for them) strips of rows, widest vectors or fours.
const blockwise_options strips{.in_step_limit = 0};
const blockwise_options fours{.widest_vectors = false};
const blockwise_options fours_in_strips{.in_step_limit = 0, .widest_vectors = false};
const blockwise_options every_way[] = {blockwise_options{}, strips, fours, fours_in_strips};

std::string way(const blockwise_options& options) {
    return "limit " + std::to_string(options.in_step_limit) + (options.widest_vectors ? ", widest vectors" : ", fours");
}

struct operator_pair {
    const char* name;
    void (*fast)(long, long, long, image_matrix<float>, blockwise_options);
    elementary oracle;
};

const operator_pair elementaries[] = {
    {"erosion", erosion_blockwise, erosion_full_scan},
    {"dilation", dilation_blockwise, dilation_full_scan},
};

TEST(FastMorphology, ElementaryOperatorsMatchTheFullScanForEveryShapeAndMask) {
    std::mt19937 random(6);
    for (const shape& s : shapes) {
        for (int levels : {256, 3}) {
            const image input = random_image(s.nx, s.ny, levels, random);
            for (long m = 0; m <= std::max(s.nx, s.ny) + 2; ++m) {
                for (const operator_pair& op : elementaries) {
                    image oracle(input);
                    op.oracle(s.nx, s.ny, m, oracle.u);
                    for (const blockwise_options& options : every_way) {
                        image fast(input);
                        op.fast(s.nx, s.ny, m, fast.u, options);
                        ASSERT_EQ(first_difference(fast, oracle), "") << op.name << " of " << s.nx << " x " << s.ny
                                                                      << " (" << levels << " levels), m = " << m
                                                                      << ", " << way(options);
                    }
                }
            }
        }
    }
}

// erosion and dilation themselves are the blockwise form.
TEST(FastMorphology, ErosionAndDilationAreTheBlockwiseForm) {
    std::mt19937 random(9);
    const image input = random_image(40, 30, 256, random);
    for (long m : {1L, 3L, 29L}) {
        image eroded(input), eroded_oracle(input), dilated(input), dilated_oracle(input);
        erosion(40, 30, m, eroded.u);
        erosion_full_scan(40, 30, m, eroded_oracle.u);
        dilation(40, 30, m, dilated.u);
        dilation_full_scan(40, 30, m, dilated_oracle.u);
        ASSERT_EQ(first_difference(eroded, eroded_oracle), "") << "erosion, m = " << m;
        ASSERT_EQ(first_difference(dilated, dilated_oracle), "") << "dilation, m = " << m;
    }
}

// A mask wider than the image many times over costs nothing extra and still
// gives the image minimum or maximum everywhere.
TEST(FastMorphology, HugeMasksMatchTheFullScan) {
    std::mt19937 random(60);
    const image input = random_image(23, 11, 256, random);
    for (long m : {1000L, 1L << 40})
        for (const operator_pair& op : elementaries)
            for (const blockwise_options& options : every_way) {
                image fast(input), oracle(input);
                op.fast(23, 11, m, fast.u, options);
                op.oracle(23, 11, m, oracle.u);
                ASSERT_EQ(first_difference(fast, oracle), "") << op.name << ", m = " << m << ", " << way(options);
            }
}

// A larger image than above, with a bright and a dark line through it,
// covers many bundles of both passes, whole columns in step and in strips.
TEST(FastMorphology, LargeImageMatchesTheFullScan) {
    std::mt19937 random(20);
    image input = random_image(333, 201, 256, random);
    for (long j = 1; j <= 201; ++j) input.u[100][j] = 255;
    for (long i = 1; i <= 333; ++i) input.u[i][77] = 0;
    for (long m : {1L, 2L, 7L, 16L, 50L, 199L, 200L, 201L}) {
        image eroded_oracle(input), dilated_oracle(input);
        erosion_full_scan(333, 201, m, eroded_oracle.u);
        dilation_full_scan(333, 201, m, dilated_oracle.u);
        for (const blockwise_options& options : every_way) {
            image eroded(input), dilated(input);
            erosion_blockwise(333, 201, m, eroded.u, options);
            dilation_blockwise(333, 201, m, dilated.u, options);
            ASSERT_EQ(first_difference(eroded, eroded_oracle), "") << "erosion, m = " << m << ", " << way(options);
            ASSERT_EQ(first_difference(dilated, dilated_oracle), "") << "dilation, m = " << m << ", " << way(options);
        }
    }
}

// Opening and closing feed one fast pass into the next: their results must
// be those of the full scans run in the same order.
TEST(FastMorphology, OpeningAndClosingMatchTheFullScans) {
    std::mt19937 random(3);
    for (const shape& s : {shape{64, 33}, shape{17, 5}, shape{1, 9}}) {
        const image input = random_image(s.nx, s.ny, 256, random);
        for (long m : {1L, 2L, 4L, 9L, 40L}) {
            image opened(input), opened_oracle(input), closed(input), closed_oracle(input);
            opening(s.nx, s.ny, m, opened.u);
            erosion_full_scan(s.nx, s.ny, m, opened_oracle.u);
            dilation_full_scan(s.nx, s.ny, m, opened_oracle.u);
            closing(s.nx, s.ny, m, closed.u);
            dilation_full_scan(s.nx, s.ny, m, closed_oracle.u);
            erosion_full_scan(s.nx, s.ny, m, closed_oracle.u);
            ASSERT_EQ(first_difference(opened, opened_oracle), "") << "opening " << s.nx << " x " << s.ny << ", m = " << m;
            ASSERT_EQ(first_difference(closed, closed_oracle), "") << "closing " << s.nx << " x " << s.ny << ", m = " << m;
        }
    }
}

}  // namespace
