// The matrix of an image with its border: one request of nx + 2 column
// pointers, then one of ny + 2 values for each column, and as many releases.
// This executable brings its own storage_request and storage_release, which
// record every request and then take malloc and free.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/image_matrix.hpp"
#include "image/matrix_residency.hpp"
#include "outlets/run_hooks.hpp"

namespace {

std::vector<std::size_t> requested;
long releases = 0;

}  // namespace

namespace grey {

void* storage_request(const char*, std::size_t bytes) {
    requested.push_back(bytes);
    return std::malloc(bytes);
}

void storage_release(void* block) {
    ++releases;
    std::free(block);
}

}  // namespace grey

namespace {

using namespace grey;

// What an nx x ny image's matrix asks for, in order.
template <typename T>
std::vector<std::size_t> bordered_requests(long nx, long ny) {
    std::vector<std::size_t> sizes{static_cast<std::size_t>(nx + 2) * sizeof(T*)};
    sizes.insert(sizes.end(), static_cast<std::size_t>(nx + 2), static_cast<std::size_t>(ny + 2) * sizeof(T));
    return sizes;
}

template <typename T>
void expect_bordered(long nx, long ny) {
    const std::string shape = std::to_string(nx) + " x " + std::to_string(ny);
    for (bool resident_at_once : {true, false}) {
        requested.clear();
        releases = 0;
        image_matrix<T> u = nullptr;
        if (resident_at_once) alloc_image_matrix(&u, nx, ny);
        else alloc_image_matrix(&u, nx, ny, residency::as_written);
        EXPECT_EQ(requested, bordered_requests<T>(nx, ny)) << shape;
        // The border's corners are the matrix's own to write.
        u[0][0] = u[nx + 1][ny + 1] = T(1);
        disalloc_image_matrix(u, nx, ny);
        EXPECT_EQ(releases, nx + 3) << shape;
    }
}

TEST(ImageMatrix, TheBorderIsOnePixelOnEverySide) {
    const long shapes[][2] = {{1, 1}, {3, 2}, {5, 1}, {1, 7}};
    for (const auto& shape : shapes) {
        expect_bordered<float>(shape[0], shape[1]);
        expect_bordered<double>(shape[0], shape[1]);
    }
}

}  // namespace
