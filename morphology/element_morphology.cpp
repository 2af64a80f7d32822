// Erosion and dilation by any structuring element. The square, and a
// rectangle that is one, take the square's own path; every other rectangle,
// and a line along a row or a column, takes the sweep down the image where
// its window along y is short (element_rectangle.hpp), otherwise the same
// blockwise form with a window of its own along each pass
// (block_extremes.hpp); a line at 45 or 135 degrees takes that form along the
// image's diagonals (element_diagonal.hpp); every other element is the union
// of its runs (element_kernel.hpp).
#include <algorithm>
#include <type_traits>

#include "morphology/block_extremes.hpp"
#include "morphology/element_diagonal.hpp"
#include "morphology/element_kernel.hpp"
#include "morphology/element_rectangle.hpp"
#include "morphology/operators.hpp"
#include "outlets/progress.hpp"
#include "morphology/pixel_copies.hpp"

namespace grey {

namespace {

// The square's half-size, where the element is a square; -1 otherwise.
long square_half(const structuring_element& e) {
    if (e.shape == element_shape::square) return e.half_x;
    if (e.shape == element_shape::rectangle && e.half_x == e.half_y) return e.half_x;
    return -1;
}

// Whether a disk or diamond, clipped to an image of nx x ny, holds every
// offset that the image can reach (|dx| < nx, |dy| < ny): then it is the
// rectangle of those, the corner offsets the last to be covered.
bool covers_the_image(const structuring_element& e, long nx, long ny) {
    if (e.shape != element_shape::disk && e.shape != element_shape::diamond) return false;
    const long dx = std::max(nx - 1, 0L), dy = std::max(ny - 1, 0L);
    if (e.half_x < dx || e.half_y < dy) return false;
    long lo = 0, hi = 0;
    return element_column(e, dx, &lo, &hi) && lo <= -dy && hi >= dy;
}

// The half-sizes of the rectangle that the element is, clipped to an image
// of nx x ny, where it is one: a rectangle, a line along a row (every pixel
// at dy = 0) or a column, or a disk or diamond that covers the image.
bool rectangle_halves(const structuring_element& e, long nx, long ny, half_sizes* halves) {
    if (e.shape == element_shape::rectangle) {
        *halves = {e.half_x, e.half_y};
        return true;
    }
    if (covers_the_image(e, nx, ny)) {
        *halves = {std::max(nx - 1, 0L), std::max(ny - 1, 0L)};
        return true;
    }
    if (e.shape != element_shape::line) return false;
    if (element_reach_y(e) == 0) *halves = {e.half_x, 0};
    else if (element_reach_x(e) == 0) *halves = {0, e.half_x};
    else return false;
    return true;
}

using by_runs = void (*)(long, long, const element_runs&, image_matrix<float>, image_matrix<float>);

// to = the extreme of from over the element; from unchanged, unless it is to.
// The runs read every tile's surroundings as they were, so in place they
// read a copy; from another matrix they read it directly.
void filter_into(long nx, long ny, const structuring_element& e, image_matrix<float> from, image_matrix<float> to,
                 by_runs filter) {
    if (from != to) {
        filter(nx, ny, runs_of(e, nx, ny), from, to);
        return progress_advance();
    }
    image_matrix<float> f = nullptr;
    alloc_image_matrix(&f, nx, ny);
    copy_pixels(nx, ny, from, f);
    filter(nx, ny, runs_of(e, nx, ny), f, to);
    disalloc_image_matrix(f, nx, ny);
    progress_advance();
}

// The erosion (erode) or dilation of from into to by the element, on the
// path its shape takes; in_place where the caller changes one matrix (from
// is to), which the square's and the blockwise forms serve without a copy.
template <bool erode, bool in_place>
void filter_by_element(long nx, long ny, const structuring_element& element, image_matrix<float> from,
                       image_matrix<float> to) {
    if (const long m = square_half(element); m >= 0) {
        if constexpr (in_place) return erode ? erosion(nx, ny, m, to) : dilation(nx, ny, m, to);
        else return erode ? erosion_into(nx, ny, m, from, to) : dilation_into(nx, ny, m, from, to);
    }
    if (half_sizes h{0, 0}; rectangle_halves(element, nx, ny, &h)) {
        if (!(erode ? erosion_in_sweep(nx, ny, h, from, to) : dilation_in_sweep(nx, ny, h, from, to))) {
            filter_blockwise<std::conditional_t<erode, smaller, larger>>(nx, ny, h, from, to);
        }
        return progress_advance();
    }
    if (const int d = diagonal_of(element, nx, ny); d != 0) {
        erode ? erosion_along_diagonal(nx, ny, element.half_x, d, from, to)
              : dilation_along_diagonal(nx, ny, element.half_x, d, from, to);
        return progress_advance();
    }
    filter_into(nx, ny, element, from, to, erode ? erosion_by_runs : dilation_by_runs);
}

}  // namespace

void erosion(long nx, long ny, const structuring_element& element, image_matrix<float> u) {
    filter_by_element<true, true>(nx, ny, element, u, u);
}

void dilation(long nx, long ny, const structuring_element& element, image_matrix<float> u) {
    filter_by_element<false, true>(nx, ny, element, u, u);
}

void erosion_into(long nx, long ny, const structuring_element& element, image_matrix<float> from,
                  image_matrix<float> to) {
    filter_by_element<true, false>(nx, ny, element, from, to);
}

void dilation_into(long nx, long ny, const structuring_element& element, image_matrix<float> from,
                   image_matrix<float> to) {
    filter_by_element<false, false>(nx, ny, element, from, to);
}

}  // namespace grey
