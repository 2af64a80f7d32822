// Morphological reconstruction and the operators built on it.
//
// The elementary step is the dilation (erosion) by the 3 x 3 square
// (connectivity 8) or by the cross of the pixel and its four side neighbours
// (connectivity 4), clipped to the image. Reconstruction by dilation of a
// marker under a mask repeats "step, then the minimum with the mask" until
// nothing changes; reconstruction by erosion repeats "step, then the maximum
// with the mask". The result does not depend on the order of the work, so it
// is the same on any number of threads.
//
// Every function takes the image sizes, the connectivity (4 or 8, trusted)
// and replaces the interior of its last matrix by the result; the borders are
// neither read nor written, and every other matrix is left as it was. Values
// may be any floats but NaN. The cost is linear in the pixels whatever their
// arrangement (a corridor winding through the whole image included). Scratch
// (a marker matrix, the queue of the propagation) comes from the storage
// routines and is released before return; exhausted storage ends the run
// there (exit status 1). Each function counts as one unit of progress, the
// erosion or dilation of the two openings as one more.
#pragma once

#include "image/image_matrix.hpp"
#include "morphology/structuring_element.hpp"

namespace grey {

// marker = the reconstruction by dilation of marker under mask. marker must
// lie at or below mask on every pixel.
void reconstruct_by_dilation(long nx, long ny, long connectivity, image_matrix<float> mask,
                             image_matrix<float> marker);
// marker = the reconstruction by erosion of marker over mask. marker must lie
// at or above mask on every pixel.
void reconstruct_by_erosion(long nx, long ny, long connectivity, image_matrix<float> mask,
                            image_matrix<float> marker);

// u = the reconstruction by dilation, under u, of its erosion by the element
// (operators.hpp): every bright shape that survives the erosion comes back
// whole, with its own outline; smaller ones are gone.
void opening_by_reconstruction(long nx, long ny, const structuring_element& element, long connectivity,
                               image_matrix<float> u);
// u = the reconstruction by erosion, over u, of its dilation by the element.
void closing_by_reconstruction(long nx, long ny, const structuring_element& element, long connectivity,
                               image_matrix<float> u);
// The same with the (2m+1) x (2m+1) square.
void opening_by_reconstruction(long nx, long ny, long m, long connectivity, image_matrix<float> u);
void closing_by_reconstruction(long nx, long ny, long m, long connectivity, image_matrix<float> u);

// u = the reconstruction by erosion over u of the marker that equals u on
// the border pixels and the largest value of u everywhere else: every dark
// region that does not reach the border is raised to the lowest rim around
// it. An image of one or two rows or columns is all border and stays as it is.
void fill_holes(long nx, long ny, long connectivity, image_matrix<float> u);

// u = the reconstruction by dilation of u - h under u: every maximum is
// lowered by h, and those no higher than h above their surroundings are
// flattened into them. h >= 0, in the image's units.
void h_maxima(long nx, long ny, long connectivity, float h, image_matrix<float> u);
// u = the reconstruction by erosion of u + h over u.
void h_minima(long nx, long ny, long connectivity, float h, image_matrix<float> u);

// u = maxval on every pixel of a regional maximum (minimum), 0 elsewhere. A
// regional maximum is a connected plateau of equal values none of whose
// neighbours is higher; a plateau on the border of the image is one too, and
// a constant image is one regional maximum (and minimum) as a whole.
void regional_maxima(long nx, long ny, long connectivity, float maxval, image_matrix<float> u);
void regional_minima(long nx, long ny, long connectivity, float maxval, image_matrix<float> u);

}  // namespace grey
