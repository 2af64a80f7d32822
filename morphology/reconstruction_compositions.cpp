// The operators made of one reconstruction: each builds its marker in a
// scratch matrix, pixel by pixel over the run's threads, reconstructs it
// against the image, and copies the result back.
#include <algorithm>
#include <vector>

#include "morphology/operators.hpp"
#include "morphology/pixel_copies.hpp"
#include "morphology/reconstruction.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

// The largest pixel of u.
float largest_pixel(long nx, long ny, image_matrix<float> u) {
    const long shares = shares_for(nx, ny);
    std::vector<float> largest(static_cast<std::size_t>(shares), u[1][1]);
    for_each_share(nx, shares, [&](long k, long first, long last, long) {
        float most = u[first + 1][1];
        for (long i = first + 1; i <= last; ++i)
            for (long j = 1; j <= ny; ++j) most = std::max(most, u[i][j]);
        largest[static_cast<std::size_t>(k)] = most;
    });
    return *std::max_element(largest.begin(), largest.end());
}

// u = the reconstruction against u of the marker that mark(f) leaves in a
// scratch matrix f, by dilation (up) or erosion.
template <typename Mark>
void reconstruct_marked(long nx, long ny, long connectivity, bool up, image_matrix<float> u, Mark mark) {
    image_matrix<float> f = nullptr;
    alloc_image_matrix(&f, nx, ny);
    mark(f);
    if (up) reconstruct_by_dilation(nx, ny, connectivity, u, f);
    else reconstruct_by_erosion(nx, ny, connectivity, u, f);
    copy_pixels(nx, ny, f, u);
    disalloc_image_matrix(f, nx, ny);
}

// The same with the marker marker(i, j), set pixel by pixel.
template <typename Marker>
void reconstruct_from(long nx, long ny, long connectivity, bool up, image_matrix<float> u, Marker marker) {
    reconstruct_marked(nx, ny, connectivity, up, u, [&](image_matrix<float> f) { set_pixels(nx, ny, f, marker); });
}

}  // namespace

void opening_by_reconstruction(long nx, long ny, const structuring_element& element, long connectivity,
                               image_matrix<float> u) {
    reconstruct_marked(nx, ny, connectivity, true, u,
                       [&](image_matrix<float> f) { erosion_into(nx, ny, element, u, f); });
}

void closing_by_reconstruction(long nx, long ny, const structuring_element& element, long connectivity,
                               image_matrix<float> u) {
    reconstruct_marked(nx, ny, connectivity, false, u,
                       [&](image_matrix<float> f) { dilation_into(nx, ny, element, u, f); });
}

void opening_by_reconstruction(long nx, long ny, long m, long connectivity, image_matrix<float> u) {
    opening_by_reconstruction(nx, ny, square_element(m), connectivity, u);
}

void closing_by_reconstruction(long nx, long ny, long m, long connectivity, image_matrix<float> u) {
    closing_by_reconstruction(nx, ny, square_element(m), connectivity, u);
}

void fill_holes(long nx, long ny, long connectivity, image_matrix<float> u) {
    const float top = largest_pixel(nx, ny, u);
    reconstruct_from(nx, ny, connectivity, false, u, [&](long i, long j) {
        return i == 1 || i == nx || j == 1 || j == ny ? u[i][j] : top;
    });
}

void h_maxima(long nx, long ny, long connectivity, float h, image_matrix<float> u) {
    reconstruct_from(nx, ny, connectivity, true, u, [&](long i, long j) { return u[i][j] - h; });
}

void h_minima(long nx, long ny, long connectivity, float h, image_matrix<float> u) {
    reconstruct_from(nx, ny, connectivity, false, u, [&](long i, long j) { return u[i][j] + h; });
}

}  // namespace grey
