// Small in-memory images for unit tests: one way to make a matrix, from
// rows written as the eye reads them or from a raster in file order.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "image/image_matrix.hpp"

namespace test {

using rows = std::vector<std::vector<float>>;

// The meaning of erosion and dilation, written independently of the
// operators: the extreme over the square of half-size m clipped to the
// image, image[row][column], for grey values of any type.
template <typename T>
std::vector<std::vector<T>> clipped_extreme(const std::vector<std::vector<T>>& image, long m, bool minimum) {
    const auto ny = static_cast<long>(image.size()), nx = static_cast<long>(image[0].size());
    std::vector<std::vector<T>> result = image;
    for (long y = 0; y < ny; ++y) {
        for (long x = 0; x < nx; ++x) {
            T best = image[y][x];
            for (long v = std::max(0L, y - m); v <= std::min(ny - 1, y + m); ++v)
                for (long w = std::max(0L, x - m); w <= std::min(nx - 1, x + m); ++w)
                    best = minimum ? std::min(best, image[v][w]) : std::max(best, image[v][w]);
            result[y][x] = best;
        }
    }
    return result;
}

// An nx x ny matrix whose pixel (i, j) is pixel(i, j). The border is left
// unset like every other matrix's, or holds `border` where a test wants to
// see that nothing strays onto it.
template <typename T, typename Pixel>
grey::image_matrix<T> matrix_of(long nx, long ny, Pixel pixel, std::optional<T> border = {}) {
    grey::image_matrix<T> u = nullptr;
    grey::alloc_matrix(&u, nx + 2, ny + 2);
    for (long i = 0; i < nx + 2; ++i)
        for (long j = 0; j < ny + 2; ++j)
            if (i >= 1 && i <= nx && j >= 1 && j <= ny) u[i][j] = static_cast<T>(pixel(i, j));
            else if (border) u[i][j] = *border;
    return u;
}

// From a raster: rows top to bottom, each left to right, as a PGM file holds it.
template <typename T>
grey::image_matrix<T> matrix_of_raster(long nx, long ny, const std::vector<T>& raster, std::optional<T> border = {}) {
    return matrix_of<T>(nx, ny, [&](long i, long j) { return raster[static_cast<std::size_t>((j - 1) * nx + i - 1)]; },
                        border);
}

// From raster bytes, each the grey value 0..255.
template <typename T>
grey::image_matrix<T> matrix_of_bytes(long nx, long ny, const std::string& raster) {
    return matrix_of<T>(nx, ny, [&](long i, long j) {
        return static_cast<unsigned char>(raster[static_cast<std::size_t>((j - 1) * nx + i - 1)]);
    });
}

inline grey::image_matrix<float> matrix_from(const rows& image) {
    const auto ny = static_cast<long>(image.size());
    const auto nx = static_cast<long>(image[0].size());
    return matrix_of<float>(nx, ny, [&](long i, long j) { return image[j - 1][i - 1]; });
}

inline rows rows_of(grey::image_matrix<float> u, long nx, long ny) {
    rows image(ny, std::vector<float>(nx));
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i) image[j - 1][i - 1] = u[i][j];
    return image;
}

// A matrix released when the test ends, with its sizes.
template <typename T>
struct held_matrix {
    long nx, ny;
    grey::image_matrix<T> u;

    held_matrix(long width, long height, grey::image_matrix<T> matrix) : nx(width), ny(height), u(matrix) {}
    ~held_matrix() { grey::disalloc_matrix(u, nx + 2, ny + 2); }
    held_matrix(const held_matrix&) = delete;
    held_matrix& operator=(const held_matrix&) = delete;
};

// Runs an in-place operator on a copy of the image and gives back the result.
template <typename Operator>
rows run_on(const rows& image, Operator op) {
    held_matrix<float> copy(static_cast<long>(image[0].size()), static_cast<long>(image.size()), matrix_from(image));
    op(copy.nx, copy.ny, copy.u);
    return rows_of(copy.u, copy.nx, copy.ny);
}

}  // namespace test
