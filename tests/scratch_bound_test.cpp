// The scratch storage of erosion and dilation is bounded by the image, not by
// m: at most 4 (nx + ny + 2) grey values for each of the 16 lanes of a bundle.
// This binary brings its own storage_request and storage_release, which count
// the bytes held, so the largest sum of live requests during one call is
// what the call itself took.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "image_matrix.hpp"
#include "image_fixtures.hpp"
#include "operators.hpp"
#include "run_hooks.hpp"

namespace {

long live_bytes = 0;
long peak_bytes = 0;

// Each block carries its size in front of it, kept 16-byte aligned.
constexpr std::size_t header = 16;

}  // namespace

namespace grey {

void* storage_request(const char* /*routine*/, std::size_t bytes) {
    auto* block = static_cast<unsigned char*>(std::malloc(bytes + header));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    live_bytes += static_cast<long>(bytes);
    if (live_bytes > peak_bytes) peak_bytes = live_bytes;
    return block + header;
}

void storage_release(void* block) {
    auto* start = static_cast<unsigned char*>(block) - header;
    std::size_t bytes = 0;
    std::memcpy(&bytes, start, sizeof bytes);
    live_bytes -= static_cast<long>(bytes);
    std::free(start);
}

}  // namespace grey

namespace {

struct bound_case {
    long nx, ny, m;
};

// A line of a million pixels either way and a square of as many, with the
// smallest mask and one far beyond the image; and a small square whose ring
// of whole columns in step, with the pass along y, would not fit the bound.
const bound_case cases[] = {
    {1000000, 1, 1}, {1000000, 1, 1L << 40}, {1, 1000000, 1},
    {1, 1000000, 1L << 40}, {1000, 1000, 1}, {1000, 1000, 1L << 40},
    {10, 10, 1L << 40},
};

TEST(ScratchBound, ErosionAndDilationTakeScratchBoundedByTheImageWhateverM) {
    using elementary = void (*)(long, long, long, grey::image_matrix<float>);
    const std::pair<const char*, elementary> operators[] = {{"erosion", grey::erosion}, {"dilation", grey::dilation}};
    for (const bound_case& c : cases) {
        const test::held_matrix<float> image(c.nx, c.ny, test::matrix_of<float>(c.nx, c.ny, [](long i, long j) {
            return (i * 7 + j * 13) % 256;
        }));
        grey::image_matrix<float> u = image.u;
        const long bound = 4 * 16 * (c.nx + c.ny + 2) * static_cast<long>(sizeof(float));
        for (const auto& [name, op] : operators) {
            const long before = live_bytes;
            peak_bytes = live_bytes;
            op(c.nx, c.ny, c.m, u);
            EXPECT_EQ(live_bytes, before) << name << ": scratch not given back";
            EXPECT_GT(peak_bytes, before) << name << ": no scratch requested";
            EXPECT_LE(peak_bytes - before, bound) << name << " of " << c.nx << " x " << c.ny << ", m = " << c.m;
        }
    }
}

}  // namespace
