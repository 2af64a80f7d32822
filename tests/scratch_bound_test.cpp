// The scratch storage of erosion and dilation is bounded by the image, not by
// m: at most 4 (nx + ny + 2) grey values for each of the 16 lanes of a bundle,
// for each thread that takes part. This binary brings its own storage_request
// and storage_release, which count the bytes held, so the largest sum of live
// requests during one call is what the call itself took; it brings its own
// malloc and the like as well, which count the bytes of every other block
// (the workers' scratch, the halos of the bands) in the same sum.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "image/image_matrix.hpp"
#include "morphology/element_kernel.hpp"
#include "morphology/element_rectangle.hpp"
#include "tests/image_fixtures.hpp"
#include "morphology/operators.hpp"
#include "outlets/run_hooks.hpp"
#include "tests/thread_dimension.hpp"

namespace {

long live_bytes = 0;
long peak_bytes = 0;

// Each block carries its size in front of it, kept 16-byte aligned.
constexpr std::size_t header = 16;

void count(long bytes) {
    live_bytes += bytes;
    if (live_bytes > peak_bytes) peak_bytes = live_bytes;
}

}  // namespace

// The heap's own blocks, counted by their usable size when they are had and
// when they are given back: a block had before a call and given back during
// it lowers the sum, never raises it. The sanitizers bring their own heap,
// which these would replace; there only the storage routines are counted.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define COUNTS_THE_HEAP 1
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

namespace {
void* counted(void* block) {
    if (block != nullptr) count(static_cast<long>(malloc_usable_size(block)));
    return block;
}
}  // namespace

void* malloc(std::size_t bytes) { return counted(__libc_malloc(bytes)); }
void* calloc(std::size_t n, std::size_t bytes) { return counted(__libc_calloc(n, bytes)); }
void* realloc(void* block, std::size_t bytes) {
    if (block != nullptr) count(-static_cast<long>(malloc_usable_size(block)));
    void* moved = __libc_realloc(block, bytes);
    if (moved == nullptr && block != nullptr && bytes != 0) return counted(block), nullptr;  // left as it was
    return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t bytes) { return counted(__libc_memalign(alignment, bytes)); }
void* aligned_alloc(std::size_t alignment, std::size_t bytes) { return counted(__libc_memalign(alignment, bytes)); }
int posix_memalign(void** block, std::size_t alignment, std::size_t bytes) {
    void* had = counted(__libc_memalign(alignment, bytes));
    if (had == nullptr) return ENOMEM;
    *block = had;
    return 0;
}
void free(void* block) {
    if (block == nullptr) return;
    count(-static_cast<long>(malloc_usable_size(block)));
    __libc_free(block);
}
}
#endif

namespace grey {

// A request counts as the bytes asked for, not as the heap's block that
// holds them with a header: where the heap is counted, the block is had
// past the count.
#if defined(COUNTS_THE_HEAP)
void* uncounted_block(std::size_t bytes) { return __libc_malloc(bytes); }
void give_back_uncounted(void* block) { __libc_free(block); }
#else
void* uncounted_block(std::size_t bytes) { return std::malloc(bytes); }
void give_back_uncounted(void* block) { std::free(block); }
#endif

void* storage_request(const char* /*routine*/, std::size_t bytes) {
    auto* block = static_cast<unsigned char*>(uncounted_block(bytes + header));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    count(static_cast<long>(bytes));
    return block + header;
}

void storage_release(void* block) {
    auto* start = static_cast<unsigned char*>(block) - header;
    std::size_t bytes = 0;
    std::memcpy(&bytes, start, sizeof bytes);
    count(-static_cast<long>(bytes));
    give_back_uncounted(start);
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
    const test::one_thread_after restore;
    const std::pair<const char*, elementary> operators[] = {{"erosion", grey::erosion}, {"dilation", grey::dilation}};
    // Shares of the usual size: the bound holds for the runs the programs
    // make, where a share is worth its scratch.
    for (long threads : {1L, 3L, test::more_threads_than_cpus()}) {
        grey::set_work_threads(threads, grey::least_values_per_share);
        bool started = false;
        for (const bound_case& c : cases) {
            const test::held_matrix<float> image(c.nx, c.ny, test::matrix_of<float>(c.nx, c.ny, [](long i, long j) {
                return (i * 7 + j * 13) % 256;
            }));
            grey::image_matrix<float> u = image.u;
            const long per_thread = 4 * 16 * (c.nx + c.ny + 2) * static_cast<long>(sizeof(float));
            for (const auto& [name, op] : operators) {
                const std::string row = std::string(name) + " of " + std::to_string(c.nx) + " x " +
                                        std::to_string(c.ny) + ", m = " + std::to_string(c.m) + ", " +
                                        test::threads_name(threads);
                if (!started) op(c.nx, c.ny, c.m, u);  // the workers are started, and their own storage had, once
                started = true;
                const long before = live_bytes;
                peak_bytes = live_bytes;
                op(c.nx, c.ny, c.m, u);
                EXPECT_EQ(live_bytes, before) << row << ": scratch not given back";
                EXPECT_GT(peak_bytes, before) << row << ": no scratch requested";
                EXPECT_LE(peak_bytes - before, threads * per_thread) << row;
            }
        }
    }
}

// An element that is a rectangle where it meets the image takes the
// rectangle's path and so its storage, no more: a line along a row or a
// column, and a disk or a diamond that covers the image. Their runs would
// take tables and, in place, a copy of the image.
TEST(ScratchBound, ElementsThatAreRectanglesTakeTheRectanglesStorage) {
    const test::one_thread_after restore;
    const long nx = 30, ny = 20;
    const struct {
        const char* element;
        const char* rectangle;
    } rows[] = {
        {"line:41,0", "rectangle:41x1"}, {"line:41,180", "rectangle:41x1"}, {"line:41,90", "rectangle:1x41"},
        {"line:41,-90", "rectangle:1x41"}, {"disk:35", "rectangle:59x39"}, {"diamond:48", "rectangle:59x39"},
    };
    const auto peak_of = [&](const char* text) {
        grey::structuring_element element;
        EXPECT_EQ(grey::parse_element(text, &element), nullptr) << text;
        const test::held_matrix<float> image(nx, ny, test::matrix_of<float>(nx, ny, [](long i, long j) {
            return (i * 7 + j * 13) % 256;
        }));
        const long before = live_bytes;
        peak_bytes = live_bytes;
        grey::erosion(nx, ny, element, image.u);
        return peak_bytes - before;
    };
    for (const auto& r : rows) EXPECT_EQ(peak_of(r.element), peak_of(r.rectangle)) << r.element << " on 30 x 20";
}

// The runs' scratch on one thread: the tile's two tables, which keep within
// tile_budget values, and the tile's result, which is smaller than either.
// The image is large enough that the tile chosen comes near the budget.
TEST(ScratchBound, TheRunsTakeTwoTablesWithinTheBudgetAndTheirTile) {
    const test::one_thread_after restore;
    const long limit = (grey::tile_budget + grey::tile_budget / 2) * static_cast<long>(sizeof(float));
    const long side = 1024;
    const test::held_matrix<float> from(side, side, test::matrix_of<float>(side, side, [](long i, long j) {
        return (i * 7 + j * 13) % 256;
    }));
    const test::held_matrix<float> to(side, side, test::matrix_of<float>(side, side, [](long, long) { return 0; }));
    const test::held_matrix<float> small(8, 8, test::matrix_of<float>(8, 8, [](long, long) { return 1; }));
    for (const char* text : {"disk:5", "line:41,30", "diamond:20"}) {
        grey::structuring_element element;
        ASSERT_EQ(grey::parse_element(text, &element), nullptr) << text;
        grey::erosion(8, 8, element, small.u);  // what a first call keeps for the run is had outside the count
        const long before = live_bytes;
        peak_bytes = live_bytes;
        grey::erosion_into(side, side, element, from.u, to.u);
        EXPECT_EQ(live_bytes, before) << text << ": scratch not given back";
        EXPECT_GT(peak_bytes - before, limit / 2) << text << ": the tile is not near the budget";
        EXPECT_LE(peak_bytes - before, limit) << text;
    }
}

// In place on several threads the rectangle's sweep copies the rows about
// each band edge from the heap; each copy is given back, the first too.
TEST(ScratchBound, TheSweepInPlaceGivesBackItsEdgeCopies) {
    const test::one_thread_after restore;
    struct sweep_everywhere {
        sweep_everywhere() { grey::set_sweep_everywhere(true); }
        ~sweep_everywhere() { grey::set_sweep_everywhere(false); }
    } sweep;
    const long nx = 300, ny = 300;
    const test::held_matrix<float> image(nx, ny, test::matrix_of<float>(nx, ny, [](long i, long j) {
        return (i * 7 + j * 13) % 256;
    }));
    grey::structuring_element element;
    ASSERT_EQ(grey::parse_element("rectangle:41x3", &element), nullptr);
    for (long threads : {2L, 4L}) {
        test::share_on(threads);
        grey::erosion(nx, ny, element, image.u);  // the workers are started, and their own storage had
        const long before = live_bytes;
        peak_bytes = live_bytes;
        grey::erosion(nx, ny, element, image.u);
        EXPECT_GT(peak_bytes, before) << test::threads_name(threads);
        EXPECT_EQ(live_bytes, before) << test::threads_name(threads) << ": storage not given back";
    }
}

}  // namespace
