// Strips of rows shared out over threads, on heights that are whole strips:
// the last strip ends on the image's last row, which the pass along x must
// still reach, and no strip reaches into the border above the first row;
// and on one whose last strip holds only the rows that remain. Held against
// the full-window scan, which has no threads, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "morphology/block_extremes.hpp"
#include "morphology/full_scan.hpp"
#include "tests/image_fixtures.hpp"
#include "threads/shared_work.hpp"

using namespace grey;

namespace {

constexpr float border_mark = -12345.5f;

test::held_matrix<float> picture(long nx, long ny) {
    return {nx, ny, test::matrix_of<float>(nx, ny, [](long i, long j) { return (i * 37 + j * 101) % 256; }, border_mark)};
}

bool same_bits(const test::held_matrix<float>& a, const test::held_matrix<float>& b) {
    for (long i = 0; i < a.nx + 2; ++i)
        if (std::memcmp(a.u[i], b.u[i], static_cast<std::size_t>(a.ny + 2) * sizeof(float)) != 0) return false;
    return true;
}

TEST(SharedStrips, StripsGiveTheFullScansBitsOnEveryThreadCount) {
    using elementary = void (*)(long, long, long, image_matrix<float>);
    struct operation {
        const char* name;
        elementary full_scan;
        void (*blockwise)(long, long, long, image_matrix<float>, image_matrix<float>, blockwise_options);
    };
    const operation operations[] = {{"erosion", erosion_full_scan, filter_blockwise<smaller, long>},
                                    {"dilation", dilation_full_scan, filter_blockwise<larger, long>}};
    // Strips of rows only: no scratch for whole columns in step.
    const blockwise_options strips{.in_step_limit = 0};
    // One strip of 16 rows, one of 32, one of 128, two of 128; one of 128
    // and the 72 rows that remain.
    for (const long ny : {16L, 32L, 128L, 256L, 200L}) {
        const long nx = 20;
        for (const long m : {1L, 3L}) {
            for (const operation& op : operations) {
                const auto expected = picture(nx, ny);
                op.full_scan(nx, ny, m, expected.u);
                for (const long threads : {2L, 3L}) {
                    set_work_threads(threads, 1);
                    const auto got = picture(nx, ny);
                    op.blockwise(nx, ny, m, got.u, got.u, strips);
                    EXPECT_TRUE(same_bits(got, expected)) << op.name << " of " << nx << " x " << ny << ", m = " << m
                                                          << ", " << threads << " threads";
                }
                set_work_threads(1, least_values_per_share);
            }
        }
    }
}

}  // namespace
