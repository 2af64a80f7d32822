// Small in-memory images for unit tests, written row by row as the eye reads them.
#pragma once

#include <vector>

#include "image_matrix.hpp"

namespace test {

using rows = std::vector<std::vector<float>>;

// A matrix with the border allocated and left unset, like every other matrix.
inline grey::image_matrix<float> matrix_from(const rows& image) {
    long ny = static_cast<long>(image.size());
    long nx = static_cast<long>(image[0].size());
    grey::image_matrix<float> u = nullptr;
    grey::alloc_matrix(&u, nx + 2, ny + 2);
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i) u[i][j] = image[j - 1][i - 1];
    return u;
}

inline rows rows_of(grey::image_matrix<float> u, long nx, long ny) {
    rows image(ny, std::vector<float>(nx));
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i) image[j - 1][i - 1] = u[i][j];
    return image;
}

// Runs an in-place operator on a copy of the image and gives back the result.
template <typename Operator>
rows run_on(const rows& image, Operator op) {
    long ny = static_cast<long>(image.size());
    long nx = static_cast<long>(image[0].size());
    grey::image_matrix<float> u = matrix_from(image);
    op(nx, ny, u);
    rows result = rows_of(u, nx, ny);
    grey::disalloc_matrix(u, nx + 2, ny + 2);
    return result;
}

}  // namespace test
