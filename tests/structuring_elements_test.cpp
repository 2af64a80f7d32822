// Every structuring element with every operator, held against the meaning
// of erosion and dilation written out directly: the extreme over the
// element's pixels, clipped to the image, each pixel set built here from
// the element's definition and not from the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "morphology/element_diagonal.hpp"
#include "morphology/element_rectangle.hpp"
#include "morphology/element_runs.hpp"
#include "tests/image_fixtures.hpp"
#include "morphology/operators.hpp"
#include "threads/shared_work.hpp"
#include "morphology/structuring_element.hpp"

namespace {

using test::rows;
using offsets = std::vector<std::pair<long, long>>;  // (dx, dy), dy downward

long round_half_away(double x) { return static_cast<long>(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)); }

// The pixel sets, from the words of the element's definition.
offsets square_pixels(long half_x, long half_y) {
    offsets p;
    for (long dx = -half_x; dx <= half_x; ++dx)
        for (long dy = -half_y; dy <= half_y; ++dy) p.emplace_back(dx, dy);
    return p;
}

offsets disk_pixels(long r) {
    offsets p;
    for (long dx = -r; dx <= r; ++dx)
        for (long dy = -r; dy <= r; ++dy)
            if (dx * dx + dy * dy <= r * r) p.emplace_back(dx, dy);
    return p;
}

offsets diamond_pixels(long r) {
    offsets p;
    for (long dx = -r; dx <= r; ++dx)
        for (long dy = -r; dy <= r; ++dy)
            if (std::labs(dx) + std::labs(dy) <= r) p.emplace_back(dx, dy);
    return p;
}

offsets line_pixels(long length, double degrees) {
    const double a = degrees * std::acos(-1.0) / 180;
    const long k = (length - 1) / 2;
    offsets p;
    for (long t = -k; t <= k; ++t) {
        if (std::fabs(std::cos(a)) >= std::fabs(std::sin(a))) p.emplace_back(t, -round_half_away(t * std::tan(a)));
        else p.emplace_back(round_half_away(t * std::cos(a) / std::sin(a)), -t);
    }
    return p;
}

rows extreme_over(const rows& image, const offsets& pixels, bool minimum) {
    const auto ny = static_cast<long>(image.size()), nx = static_cast<long>(image[0].size());
    rows result = image;
    for (long y = 0; y < ny; ++y)
        for (long x = 0; x < nx; ++x) {
            float best = image[y][x];
            for (const auto& [dx, dy] : pixels) {
                const long u = x + dx, v = y + dy;
                if (u < 0 || u >= nx || v < 0 || v >= ny) continue;
                best = minimum ? std::min(best, image[v][u]) : std::max(best, image[v][u]);
            }
            result[y][x] = best;
        }
    return result;
}

rows combined(const rows& a, const rows& b, const std::function<float(float, float)>& f) {
    rows r = a;
    for (std::size_t y = 0; y < a.size(); ++y)
        for (std::size_t x = 0; x < a[0].size(); ++x) r[y][x] = f(a[y][x], b[y][x]);
    return r;
}

struct element_case {
    std::string text;
    offsets pixels;
};

std::vector<element_case> element_cases() {
    std::vector<element_case> cases = {
        {"square:0", square_pixels(0, 0)},        {"square:2", square_pixels(2, 2)},
        {"rectangle:1x5", square_pixels(0, 2)},   {"rectangle:7x3", square_pixels(3, 1)},
        {"rectangle:5x5", square_pixels(2, 2)},   {"rectangle:41x3", square_pixels(20, 1)},
        {"rectangle:3x1", square_pixels(1, 0)},   {"disk:0", disk_pixels(0)},
        {"disk:1", disk_pixels(1)},               {"disk:3", disk_pixels(3)},
        {"disk:12", disk_pixels(12)},             {"disk:5", disk_pixels(5)},
        {"diamond:7", diamond_pixels(7)},             {"diamond:1", diamond_pixels(1)},
        {"diamond:4", diamond_pixels(4)},         {"diamond:20", diamond_pixels(20)},
        {"line:1,30", line_pixels(1, 30)},        {"line:21,30", line_pixels(21, 30)},
        {"line:41,-20", line_pixels(41, -20)},    {"line:61,60", line_pixels(61, 60)},
    };
    for (const char* angle : {"0", "30", "45", "60", "90", "135", "-20"})
        cases.push_back({std::string("line:9,") + angle, line_pixels(9, std::stod(angle))});
    return cases;
}

struct operation_case {
    const char* name;
    std::function<void(long, long, const grey::structuring_element&, grey::image_matrix<float>)> run;
    std::function<rows(const rows&, const offsets&)> reference;
};

constexpr float amount = 0.75f;

std::vector<operation_case> operation_cases() {
    auto ero = [](const rows& a, const offsets& p) { return extreme_over(a, p, true); };
    auto dil = [](const rows& a, const offsets& p) { return extreme_over(a, p, false); };
    auto open = [=](const rows& a, const offsets& p) { return dil(ero(a, p), p); };
    auto close = [=](const rows& a, const offsets& p) { return ero(dil(a, p), p); };
    auto white = [=](const rows& a, const offsets& p) { return combined(a, open(a, p), std::minus<float>()); };
    auto black = [=](const rows& a, const offsets& p) { return combined(close(a, p), a, std::minus<float>()); };
    using grey::image_matrix;
    using grey::structuring_element;
    return {
        {"erosion", [](long nx, long ny, const structuring_element& e, image_matrix<float> u) { grey::erosion(nx, ny, e, u); },
         ero},
        {"dilation",
         [](long nx, long ny, const structuring_element& e, image_matrix<float> u) { grey::dilation(nx, ny, e, u); }, dil},
        {"opening", [](long nx, long ny, const structuring_element& e, image_matrix<float> u) { grey::opening(nx, ny, e, u); },
         open},
        {"closing", [](long nx, long ny, const structuring_element& e, image_matrix<float> u) { grey::closing(nx, ny, e, u); },
         close},
        {"white top hat",
         [](long nx, long ny, const structuring_element& e, image_matrix<float> u) { grey::white_top_hat(nx, ny, e, u); },
         white},
        {"black top hat",
         [](long nx, long ny, const structuring_element& e, image_matrix<float> u) { grey::black_top_hat(nx, ny, e, u); },
         black},
        {"selfdual top hat",
         [](long nx, long ny, const structuring_element& e, image_matrix<float> u) { grey::selfdual_top_hat(nx, ny, e, u); },
         [=](const rows& a, const offsets& p) { return combined(white(a, p), black(a, p), std::plus<float>()); }},
        {"contrast enhancement",
         [](long nx, long ny, const structuring_element& e, image_matrix<float> u) {
             grey::contrast_enhancement(nx, ny, e, amount, u);
         },
         [=](const rows& a, const offsets& p) {
             const rows difference = combined(white(a, p), black(a, p), std::minus<float>());
             return combined(difference, a, [](float d, float x) { return static_cast<float>(double{d} * amount + x); });
         }},
    };
}

rows random_image(std::mt19937& random, long nx, long ny) {
    std::uniform_int_distribution<int> grey_value(0, 255);
    rows image(static_cast<std::size_t>(ny), std::vector<float>(static_cast<std::size_t>(nx)));
    for (auto& row : image)
        for (float& v : row) v = static_cast<float>(grey_value(random));
    return image;
}

// Every operation by each element on a random image of each shape, against
// the brute-force scan over the element's pixels.
void expect_each_equals_the_clipped_pixel_set(std::span<const element_case> elements,
                                              std::span<const std::pair<long, long>> shapes, unsigned seed) {
    std::mt19937 random(seed);
    for (const element_case& element : elements) {
        grey::structuring_element e;
        ASSERT_EQ(grey::parse_element(element.text.c_str(), &e), nullptr) << element.text;
        for (const auto& [nx, ny] : shapes) {
            const rows image = random_image(random, nx, ny);
            for (const operation_case& op : operation_cases())
                EXPECT_EQ(test::run_on(image, [&](long w, long h, grey::image_matrix<float> u) { op.run(w, h, e, u); }),
                          op.reference(image, element.pixels))
                    << element.text << ", " << op.name << ", " << nx << " x " << ny;
        }
    }
}

TEST(StructuringElements, EveryElementAndOperationEqualsTheClippedPixelSet) {
    // Down to a single pixel; up to columns longer than a vector's chunks.
    // On 4 x 5 disk:5 just covers every offset the image reaches, corner
    // (3, 4) included; on 4 x 6 disk:5 and diamond:7 miss only the corners.
    const std::pair<long, long> shapes[] = {{1, 1}, {3, 2}, {2, 7}, {13, 17}, {30, 9}, {9, 31}, {5, 201}, {195, 4},
                                            {4, 5}, {4, 6}};
    expect_each_equals_the_clipped_pixel_set(element_cases(), shapes, 31);
}

// The sweep down the image for rectangles with a short window along y,
// taken here on every image, small ones included: strips that end at the
// image's last row or hold fewer rows than the window reaches, windows cut
// to a narrow image, every half-height up to the sweep's limit and one
// beyond it.
TEST(StructuringElements, TheSweepOfEveryShortRectangleEqualsTheClippedPixelSet) {
    struct sweep_everywhere {
        sweep_everywhere() { grey::set_sweep_everywhere(true); }
        ~sweep_everywhere() { grey::set_sweep_everywhere(false); }
    } during;
    const std::pair<long, long> shapes[] = {{2, 2},   {3, 2},   {13, 17}, {30, 9},  {5, 201}, {195, 4},
                                            {7, 127}, {6, 128}, {5, 129}, {4, 130}, {3, 257}, {9, 300}};
    const element_case elements[] = {
        {"rectangle:81x7", square_pixels(40, 3)},   {"rectangle:7x3", square_pixels(3, 1)},
        {"rectangle:41x3", square_pixels(20, 1)},  {"rectangle:3x5", square_pixels(1, 2)},
        {"rectangle:21x9", square_pixels(10, 4)},  {"rectangle:5x13", square_pixels(2, 6)},
        {"rectangle:3x17", square_pixels(1, 8)},   {"rectangle:9x19", square_pixels(4, 9)},
        {"rectangle:201x5", square_pixels(100, 2)}, {"disk:3", disk_pixels(3)},
    };
    expect_each_equals_the_clipped_pixel_set(elements, shapes, 32);
}

// The runs an element is cut into, along whichever axis needs fewer, and
// along y, down the columns as they lie in storage, where both need as many.
TEST(StructuringElements, RunsGoAlongTheAxisThatNeedsFewer) {
    const struct {
        const char* element;
        long nx, ny;
        bool along_y;
        std::size_t runs;
        long longest;
    } rows[] = {
        {"rectangle:5x3", 20, 20, false, 3, 5}, {"rectangle:3x5", 20, 20, true, 3, 5},
        {"square:1", 20, 20, true, 3, 3},       {"rectangle:5x3", 2, 20, true, 3, 3},
        {"square:3", 3, 20, true, 5, 7},        {"square:3", 20, 3, false, 5, 7},
        {"disk:2", 20, 20, true, 5, 5},
        {"line:5,0", 20, 20, false, 1, 5},      {"line:5,90", 20, 20, true, 1, 5},
        {"line:5,45", 20, 20, true, 5, 1},
    };
    for (const auto& r : rows) {
        grey::structuring_element element;
        ASSERT_EQ(grey::parse_element(r.element, &element), nullptr) << r.element;
        const grey::element_runs runs = grey::runs_of(element, r.nx, r.ny);
        const std::string where = std::string(r.element) + " on " + std::to_string(r.nx) + " x " + std::to_string(r.ny);
        EXPECT_EQ(runs.along_y, r.along_y) << where;
        EXPECT_EQ(runs.runs.size(), r.runs) << where;
        EXPECT_EQ(runs.runs.empty() ? 0 : runs.runs.back().length, r.longest) << where;
    }
}

// Which lines take the sheared image: those whose pixels, clipped to the
// image, are one of its diagonals, and only on an image at least as tall as
// wide. A line of one pixel and the first pixel of a line are no diagonal.
TEST(StructuringElements, OnlyDiagonalLinesTakeTheShearedImage) {
    const struct {
        const char* element;
        long nx, ny;
        int direction;
    } rows[] = {
        {"line:9,45", 20, 20, -1},  {"line:9,135", 20, 20, 1},  {"line:9,-45", 20, 20, 1},
        {"line:9,225", 20, 20, -1}, {"line:9,44", 20, 20, -1},  {"line:9,46", 20, 20, -1},
        {"line:41,44", 30, 40, 0},  {"line:41,44", 5, 40, -1},  {"line:9,30", 20, 20, 0},
        {"line:1,45", 20, 20, 0},   {"line:9,45", 21, 20, 0},   {"line:9,45", 1, 20, 0},
        {"line:9,0", 20, 20, 0},    {"line:9,90", 20, 20, 0},   {"square:4", 20, 20, 0},
        {"rectangle:9x9", 20, 20, 0},
    };
    for (const auto& r : rows) {
        grey::structuring_element element;
        ASSERT_EQ(grey::parse_element(r.element, &element), nullptr) << r.element;
        EXPECT_EQ(grey::diagonal_of(element, r.nx, r.ny), r.direction)
            << r.element << " on " << r.nx << " x " << r.ny;
    }
}

}  // namespace
