// A large matrix: where the kernel offers huge pages on request, first
// touching it takes a few faults, not one per page (this runs first, on
// memory the process has not had before); and the storage routines still
// make exactly ncols + 1 requests of the same sizes in the same order.
// This executable brings its own storage_request and storage_release, which
// record every request and then take malloc and free.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image_matrix.hpp"
#include "run_hooks.hpp"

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

long faults_so_far() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

bool huge_pages_on_request() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[madvise]") != std::string::npos || modes.find("[always]") != std::string::npos;
}

// 128 MiB of doubles touched for the first time: one fault per 4 KiB page
// would be 32 768. A few hundred leave room for a kernel that runs short of
// free huge pages now and then.
TEST(StorageRequests, FirstTouchOfALargeMatrixTakesFewFaults) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer brings its own heap";
#endif
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer brings its own heap";
#endif
    if (!huge_pages_on_request()) GTEST_SKIP() << "this kernel offers no huge pages on request";
    image_matrix<double> u = nullptr;
    alloc_matrix(&u, ncols, nrows);
    const long before = faults_so_far();
    for (long i = 0; i < ncols; ++i)
        for (long j = 0; j < nrows; ++j) u[i][j] = 1;
    const long faults = faults_so_far() - before;
    EXPECT_LT(faults, 2000) << "first touch of " << ncols << " columns of " << nrows << " doubles";
    disalloc_matrix(u, ncols, nrows);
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

}  // namespace
