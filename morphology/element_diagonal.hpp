// Erosion and dilation by a line at 45 or 135 degrees, whose pixels are
// (t, -t) or (t, t), at a cost that does not grow with its length: the
// image is sheared so that each of its diagonals becomes a row, the line a
// window along the rows, which the blockwise form takes (block_extremes.hpp).
// The sheared image has nx columns of nx + ny - 1 values, its cells beyond
// the image the value that never wins, so the window is clipped to the
// image as every element is.
#pragma once

#include "image/image_matrix.hpp"
#include "morphology/structuring_element.hpp"

namespace grey {

// -1 where the element, clipped to nx x ny, is the line (t, -t) (rising to
// the right), +1 where it is (t, t), 0 otherwise; also 0 where nx > ny,
// whose sheared image would take more than twice the image's storage.
int diagonal_of(const structuring_element& element, long nx, long ny);

// to = the extreme of from over the line of that direction and half-length
// (clipped to the image); from unchanged, unless it is to.
void erosion_along_diagonal(long nx, long ny, long half, int direction, image_matrix<float> from,
                            image_matrix<float> to);
void dilation_along_diagonal(long nx, long ny, long half, int direction, image_matrix<float> from,
                             image_matrix<float> to);

}  // namespace grey
