// A large matrix: the size of the range prepared for it never wraps
// around, and the storage routines still make exactly ncols + 1 requests of
// the same sizes in the same order. (How few faults its first touch takes
// depends on the kernel's huge pages: bench/first_touch_faults shows it.)
// This executable brings its own storage_request and storage_release, which
// record every request and then take malloc and free.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/image_matrix.hpp"
#include "image/matrix_residency.hpp"
#include "outlets/messages.hpp"
#include "morphology/operators.hpp"
#include "outlets/run_hooks.hpp"

namespace {

struct request {
    std::string routine;
    std::size_t bytes;
};

std::vector<request> requests;
long releases = 0;

}  // namespace

namespace grey {

void* storage_request(const char* routine, std::size_t bytes) {
    requests.push_back({routine, bytes});
    return std::malloc(bytes);
}

void storage_release(void* block) {
    ++releases;
    std::free(block);
}

}  // namespace grey

namespace {

using namespace grey;

// 4096 x 4096 pixels and their border, as gorsel and tavin hold them.
constexpr long ncols = 4098, nrows = 4098;

// The range prepared for a matrix: all its columns with the heap's overhead
// and 2 MiB more, or nothing where the matrix is small or a size on the way
// would not fit a size_t. Each overflowing row passes every guard before
// its own, so that removing that one guard wraps the size into a small range.
TEST(StorageRequests, ThePreparedRangeHoldsTheColumnsAndNeverWraps) {
    constexpr std::size_t mib = std::size_t{1} << 20, top = SIZE_MAX;
    const long most = LONG_MAX;
    const std::size_t columns_of_4098 = 4098 * (4098 * sizeof(double));
    const std::size_t range = prepared_range_bytes(4098, 4098, sizeof(double));
    EXPECT_GE(range, columns_of_4098 + 2 * mib);
    EXPECT_LE(range, columns_of_4098 + 4098 * 32 + 2 * mib);

    struct range_case {
        const char* name;
        long ncols, nrows;
        std::size_t element_size;
    };
    const range_case nothing[] = {
        {"no columns", 0, 4098, 8},
        {"no rows", 4098, -1, 8},
        {"just under 8 MiB of columns", 1, static_cast<long>(8 * mib / 8 - 4), 8},
        {"rows times the element size beyond size_t", 1, (1L << 61) + (1L << 20), 8},
        {"a column with its overhead beyond size_t", 1L << 20, static_cast<long>(top / 8), 8},
        {"columns times their size beyond size_t", (1L << 41) + 1, 1L << 20, 8},
        {"the columns and 2 MiB beyond size_t", 1, static_cast<long>((top - mib) / 8), 8},
        {"the largest counts", most, most, 8},
        {"no rows in a million columns", 1L << 20, 0, 8},
    };
    for (const range_case& c : nothing)
        EXPECT_EQ(prepared_range_bytes(c.ncols, c.nrows, c.element_size), 0u) << c.name;
    EXPECT_GE(prepared_range_bytes(1, static_cast<long>(8 * mib / 8), 8), 8 * mib) << "8 MiB of columns";
}

template <typename T>
void check_requests() {
    requests.clear();
    releases = 0;
    image_matrix<T> u = nullptr;
    alloc_matrix(&u, ncols, nrows);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(ncols + 1));
    EXPECT_EQ(requests[0].bytes, ncols * sizeof(T*));
    for (long i = 0; i <= ncols; ++i) {
        EXPECT_EQ(requests[static_cast<std::size_t>(i)].routine, "alloc_matrix") << "request " << i;
        if (i > 0) {
            ASSERT_EQ(requests[static_cast<std::size_t>(i)].bytes, nrows * sizeof(T)) << "request " << i;
        }
    }
    for (long i = 0; i < ncols; ++i)
        for (long j = 0; j < nrows; ++j) u[i][j] = static_cast<T>(i + j);
    for (long i = 0; i < ncols; i += 97)
        for (long j = 0; j < nrows; j += 89) ASSERT_EQ(u[i][j], static_cast<T>(i + j));
    disalloc_matrix(u, ncols, nrows);
    EXPECT_EQ(releases, ncols + 1);
}

TEST(StorageRequests, LargeMatricesMakeTheSameRequestsInTheSameOrder) {
    check_requests<float>();
    check_requests<double>();
}

// Every operation gives back each block it takes for its scratch matrices,
// column by column: a copy taken one column wider than it is released would
// stay behind unseen by any output.
TEST(StorageRequests, EveryOperationGivesBackWhatItTakes) {
    struct operation_case {
        const char* name;
        std::function<void(long, long, long, image_matrix<float>)> run;
    };
    const operation_case cases[] = {
        {"dilation", [](long nx, long ny, long m, image_matrix<float> u) { dilation(nx, ny, m, u); }},
        {"erosion", [](long nx, long ny, long m, image_matrix<float> u) { erosion(nx, ny, m, u); }},
        {"opening", [](long nx, long ny, long m, image_matrix<float> u) { opening(nx, ny, m, u); }},
        {"closing", [](long nx, long ny, long m, image_matrix<float> u) { closing(nx, ny, m, u); }},
        {"white top hat", [](long nx, long ny, long m, image_matrix<float> u) { white_top_hat(nx, ny, m, u); }},
        {"black top hat", [](long nx, long ny, long m, image_matrix<float> u) { black_top_hat(nx, ny, m, u); }},
        {"selfdual top hat", [](long nx, long ny, long m, image_matrix<float> u) { selfdual_top_hat(nx, ny, m, u); }},
        {"contrast enhancement",
         [](long nx, long ny, long m, image_matrix<float> u) { contrast_enhancement(nx, ny, m, 0.5f, u); }},
    };
    constexpr long nx = 7, ny = 5, m = 1;
    for (const operation_case& c : cases) {
        image_matrix<float> u = nullptr;
        alloc_matrix(&u, nx + 2, ny + 2);
        for (long i = 0; i < nx + 2; ++i)
            for (long j = 0; j < ny + 2; ++j) u[i][j] = static_cast<float>((i * 7 + j * 3) % 11);
        requests.clear();
        releases = 0;
        c.run(nx, ny, m, u);
        EXPECT_EQ(releases, static_cast<long>(requests.size())) << c.name;
        disalloc_matrix(u, nx + 2, ny + 2);
    }
}

// A count that cannot be a size is storage the run cannot have: it ends the
// run as exhaustion does.
TEST(StorageRequests, CountsThatAreNoSizeEndTheRunAsExhaustion) {
    struct count_case {
        const char* name;
        std::function<void()> ask;
        const char* routine;
    };
    const count_case cases[] = {
        {"no values", [] { double* v = nullptr; alloc_vector(&v, 0); }, "alloc_vector"},
        {"fewer than none", [] { float* v = nullptr; alloc_vector(&v, -1); }, "alloc_vector"},
        {"bytes beyond size_t", [] { double* v = nullptr; alloc_vector(&v, LONG_MAX); }, "alloc_vector"},
        {"no columns", [] { image_matrix<float> u = nullptr; alloc_matrix(&u, 0, 5); }, "alloc_matrix"},
        {"no rows", [] { image_matrix<double> u = nullptr; alloc_matrix(&u, 5, 0); }, "alloc_matrix"},
    };
    for (const count_case& c : cases) {
        EXPECT_EXIT(
            {
                messages_to_standard_error("test");
                requests.clear();
                c.ask();
                std::fprintf(stderr, "granted after %zu requests\n", requests.size());
                std::exit(0);
            },
            testing::ExitedWithCode(1), std::string("^test: ") + c.routine + ": not enough storage available\n$")
            << c.name;
    }
}

}  // namespace
