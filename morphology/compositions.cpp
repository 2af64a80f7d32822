// The operators built from erosion and dilation. The top hats work on copies
// of the image in scratch matrices and combine them pixel by pixel.
//
// The scratch matrices come from the same storage routines as the image, so
// they get its huge pages, and one released is there, already faulted in,
// for the next (storage.cpp). The copies and the pixel-by-pixel steps are
// shared out by columns over the run's threads (shared_work.hpp): each pixel
// is computed alone, the same way, whoever computes it; a copy into a new
// matrix is also its first touch, so its pages are faulted in in parallel.
#include "morphology/operators.hpp"
#include "morphology/pixel_copies.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

image_matrix<float> copy_of(long nx, long ny, image_matrix<float> u) {
    image_matrix<float> f = nullptr;
    alloc_image_matrix(&f, nx, ny);
    copy_pixels(nx, ny, u, f);
    return f;
}

// The white top hat, to = from - opening(from), or the black one, to =
// closing(from) - from; from unchanged (to may be from itself). The opening
// (closing) is of a copy of from, the copy made by the first pass as it
// reads from. A separate `to` holds the opening itself until each pixel is
// taken from from, so that no scratch matrix is needed: fresh memory costs
// the system as much to clear as a pass over the pixels.
enum class top_hat { white, black };

template <top_hat kind>
void top_hat_of(long nx, long ny, const structuring_element& element, image_matrix<float> from,
                image_matrix<float> to) {
    image_matrix<float> f = to;
    if (to == from) alloc_image_matrix(&f, nx, ny);
    if constexpr (kind == top_hat::white) {
        erosion_into(nx, ny, element, from, f);
        dilation(nx, ny, element, f);
        set_pixels(nx, ny, to, [&](long i, long j) { return from[i][j] - f[i][j]; });
    } else {
        dilation_into(nx, ny, element, from, f);
        erosion(nx, ny, element, f);
        set_pixels(nx, ny, to, [&](long i, long j) { return f[i][j] - from[i][j]; });
    }
    if (f != to) disalloc_image_matrix(f, nx, ny);
}

}  // namespace

void opening(long nx, long ny, const structuring_element& element, image_matrix<float> u) {
    erosion(nx, ny, element, u);
    dilation(nx, ny, element, u);
}

void closing(long nx, long ny, const structuring_element& element, image_matrix<float> u) {
    dilation(nx, ny, element, u);
    erosion(nx, ny, element, u);
}

void white_top_hat(long nx, long ny, const structuring_element& element, image_matrix<float> u) {
    top_hat_of<top_hat::white>(nx, ny, element, u, u);
}

void black_top_hat(long nx, long ny, const structuring_element& element, image_matrix<float> u) {
    top_hat_of<top_hat::black>(nx, ny, element, u, u);
}

void selfdual_top_hat(long nx, long ny, const structuring_element& element, image_matrix<float> u) {
    image_matrix<float> f = copy_of(nx, ny, u);
    white_top_hat(nx, ny, element, u);
    black_top_hat(nx, ny, element, f);
    set_pixels(nx, ny, u, [&](long i, long j) { return u[i][j] + f[i][j]; });
    disalloc_image_matrix(f, nx, ny);
}

void contrast_enhancement(long nx, long ny, const structuring_element& element, float amount, image_matrix<float> u) {
    image_matrix<float> f = nullptr;
    image_matrix<float> g = nullptr;
    alloc_image_matrix(&f, nx, ny);
    alloc_image_matrix(&g, nx, ny);
    // The opening and the closing of u, each made from u as it is read ...
    erosion_into(nx, ny, element, u, f);
    dilation(nx, ny, element, f);
    dilation_into(nx, ny, element, u, g);
    erosion(nx, ny, element, g);
    // ... and in one pass the two top hats, each rounded to single precision
    // as a top hat of its own is, then their difference in double, in the
    // order written, rounded once: one pass over the three matrices instead
    // of three.
    set_pixels(nx, ny, u, [&](long i, long j) {
        const float white = u[i][j] - f[i][j];
        const float black = g[i][j] - u[i][j];
        return static_cast<float>((static_cast<double>(white) - black) * amount + u[i][j]);
    });
    disalloc_image_matrix(f, nx, ny);
    disalloc_image_matrix(g, nx, ny);
}

}  // namespace grey
