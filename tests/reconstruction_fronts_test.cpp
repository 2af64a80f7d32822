// Fronts that cross the bands of the threaded propagation through corners
// alone, more often than its rounds allow: the propagation over the whole
// image then takes over from wherever the bands stopped, and must start from
// every pixel that can still move a neighbour, those across a band's edge
// included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morphology/reconstruction.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/thread_dimension.hpp"

namespace {

using test::rows;

// Bright walls and one dark corridor of width one that runs from the top
// border diagonally down to the right, bounces off the last column but one
// and runs diagonally back down to the left, and so on; its pixels touch
// only at their corners, so every column it crosses (a band's edge among
// them) it crosses through a corner. It ends two rows above the bottom, and
// keeps off the first and last columns, so that it reaches the border at its
// start alone. A dark pixel walled in near the top right corner is a hole.
rows corner_serpentine(long nx, long ny) {
    rows image(ny, std::vector<float>(nx, 200));
    const long span = nx - 3;  // columns 1 ... nx - 2
    for (long y = 0; y < ny - 2; ++y) {
        const long pass = y / span, along = y % span;
        image[y][pass % 2 == 0 ? 1 + along : nx - 2 - along] = 0;
    }
    image[1][nx - 2] = 0;
    return image;
}

rows flipped_rows(rows image) { return rows(image.rbegin(), image.rend()); }

rows flipped_columns(rows image) {
    for (auto& row : image) row = std::vector<float>(row.rbegin(), row.rend());
    return image;
}

TEST(ReconstructionFronts, CornerCrossingsOfTheBandsBeyondTheirRoundsAreAllCarried) {
    const test::one_thread_after restore;
    const rows down_right = corner_serpentine(24, 800);
    // The corridor stays dark all the way; the hole fills to its walls.
    auto filled = [](rows image, long x, long y) {
        image[y][x] = 200;
        return image;
    };
    // The four ways round, so that the fronts wait at the bands' edges for
    // each of a pixel's four corners.
    const struct {
        const char* name;
        rows image, expected;
    } cases[] = {
        {"down, bouncing off the right", down_right, filled(down_right, 22, 1)},
        {"down, bouncing off the left", flipped_columns(down_right), flipped_columns(filled(down_right, 22, 1))},
        {"up, bouncing off the right", flipped_rows(down_right), flipped_rows(filled(down_right, 22, 1))},
        {"up, bouncing off the left", flipped_rows(flipped_columns(down_right)),
         flipped_rows(flipped_columns(filled(down_right, 22, 1)))},
    };
    for (const auto& c : cases)
        for (const long threads : test::thread_counts_beside_one()) {
            SCOPED_TRACE(std::string(c.name) + ", " + test::threads_name(threads));
            test::share_on(threads);
            EXPECT_EQ(test::run_on(c.image, [](long nx, long ny, grey::image_matrix<float> u) {
                          grey::fill_holes(nx, ny, 8, u);
                      }),
                      c.expected);
        }
}

}  // namespace
