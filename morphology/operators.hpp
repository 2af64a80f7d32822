// Grey-value morphology with a flat (2m+1) x (2m+1) square centred on each pixel.
//
// Every operator takes the image sizes, the half-size m and the single-precision
// image u (image_matrix.hpp) and replaces the interior of u by its result; the
// border is neither read nor written. Near the edges the square is clipped to
// the image: the result there is the minimum (maximum) over the part of the
// square that lies inside. Any m >= 0 is served; beyond max(nx, ny) every
// square already covers the whole image, so it costs no more than that.
// Scratch storage comes from the storage routines and is released before
// return; exhausted storage ends the run there (exit status 1).
#pragma once

#include "image/image_matrix.hpp"
#include "morphology/structuring_element.hpp"

namespace grey {

// One of the operators below, each overloaded for a structuring element:
// the type that picks the square's form where a name stands alone.
using square_operator = void (*)(long nx, long ny, long m, image_matrix<float> u);

// u = the minimum under the mask.
void erosion(long nx, long ny, long m, image_matrix<float> u);
// u = the maximum under the mask.
void dilation(long nx, long ny, long m, image_matrix<float> u);
// For the compositions: to = erosion (dilation) of from, from unchanged; the
// same as copying the pixels of from into to and eroding (dilating) to, with
// the same storage requests, in one pass fewer where it can.
void erosion_into(long nx, long ny, long m, image_matrix<float> from, image_matrix<float> to);
void dilation_into(long nx, long ny, long m, image_matrix<float> from, image_matrix<float> to);
// The operators with any structuring element (structuring_element.hpp) in
// place of the square, clipped to the image in the same way. The square of
// half-size m, and a rectangle of equal sides, give the bytes and the storage
// requests of the square's erosion and dilation above with that m; the
// square's compositions below are these with square_element(m).
void erosion(long nx, long ny, const structuring_element& element, image_matrix<float> u);
void dilation(long nx, long ny, const structuring_element& element, image_matrix<float> u);
void erosion_into(long nx, long ny, const structuring_element& element, image_matrix<float> from,
                  image_matrix<float> to);
void dilation_into(long nx, long ny, const structuring_element& element, image_matrix<float> from,
                   image_matrix<float> to);
void opening(long nx, long ny, const structuring_element& element, image_matrix<float> u);
void closing(long nx, long ny, const structuring_element& element, image_matrix<float> u);
void white_top_hat(long nx, long ny, const structuring_element& element, image_matrix<float> u);
void black_top_hat(long nx, long ny, const structuring_element& element, image_matrix<float> u);
void selfdual_top_hat(long nx, long ny, const structuring_element& element, image_matrix<float> u);
void contrast_enhancement(long nx, long ny, const structuring_element& element, float amount,
                          image_matrix<float> u);

// u = dilation(erosion(u)).
inline void opening(long nx, long ny, long m, image_matrix<float> u) { opening(nx, ny, square_element(m), u); }
// u = erosion(dilation(u)).
inline void closing(long nx, long ny, long m, image_matrix<float> u) { closing(nx, ny, square_element(m), u); }
// u = u - opening(u), never negative.
inline void white_top_hat(long nx, long ny, long m, image_matrix<float> u) {
    white_top_hat(nx, ny, square_element(m), u);
}
// u = closing(u) - u, never negative.
inline void black_top_hat(long nx, long ny, long m, image_matrix<float> u) {
    black_top_hat(nx, ny, square_element(m), u);
}
// u = white top hat + black top hat of u.
inline void selfdual_top_hat(long nx, long ny, long m, image_matrix<float> u) {
    selfdual_top_hat(nx, ny, square_element(m), u);
}
// u = (white top hat - black top hat) * amount + u, evaluated in double and
// stored once; the result is not limited to 0..255.
inline void contrast_enhancement(long nx, long ny, long m, float amount, image_matrix<float> u) {
    contrast_enhancement(nx, ny, square_element(m), amount, u);
}

}  // namespace grey
