// The flat structuring elements of the morphology operators: a set of pixel
// offsets (dx, dy) around the pixel being computed, dx counted to the right
// and dy downward, always holding (0, 0) and symmetric about it, so that an
// opening or closing needs no reflection of the element.
//
//   square:M     the (2M+1) x (2M+1) square, M >= 0; the operators' m
//   rectangle:WxH  |dx| <= (W-1)/2, |dy| <= (H-1)/2: W columns, H rows, both odd
//   disk:R       dx^2 + dy^2 <= R^2, R >= 0
//   diamond:R    |dx| + |dy| <= R, R >= 0
//   line:L,A     L pixels (L odd) through the centre at A degrees
//                counterclockwise from the x axis; with k = (L-1)/2 and t
//                running from -k to k, the pixels are (t, -round(t tan A))
//                where |cos A| >= |sin A|, otherwise (round(t cot A), -t),
//                round taking halves away from zero
//
// The operators clip the element to the image: pixels outside it take no
// part. Any size that fits is served; a part of the element that reaches
// beyond the image on every side changes nothing.
//
// The description stands alone: parse_element reads the words above
// without the command line, and the rest tells what the element holds.
#pragma once

#include <string>

namespace grey {

enum class element_shape { square, rectangle, disk, diamond, line };

struct structuring_element {
    element_shape shape = element_shape::square;
    // square: the half-size M in both; rectangle: (W-1)/2 and (H-1)/2;
    // disk and diamond: R in both; line: k = (L-1)/2 in both.
    long half_x = 1, half_y = 1;
    double degrees = 0;  // the line's angle, as given
};

// The square of half-size m, the element of the operators' erosion(nx, ny, m, u).
structuring_element square_element(long m);

// Reads "square:M", "rectangle:WxH", "disk:R", "diamond:R" or "line:L,A":
// nullptr and *element set, or a one-line reason why the text names no
// element (an unknown name, a missing or even size, a negative radius, an
// angle that is no finite number, a size too large to hold).
const char* parse_element(const char* text, structuring_element* element);

// The name the output file's comment line records: "square", "rectangle",
// "disk", "diamond", or "line" with its angle ("line, 30 degrees").
std::string element_description(const structuring_element& element);

// The bounding box: the largest |dx| and |dy| of the element's pixels, so
// that it spans (2 reach_x + 1) x (2 reach_y + 1) pixels. Each fits a long
// whose double fits too, by the limits of parse_element.
long element_reach_x(const structuring_element& element);
long element_reach_y(const structuring_element& element);

// The pixels of a square, rectangle, disk or diamond in column dx, as the
// interval lo ... hi of dy (each column of these is one interval); false
// where it holds none, and for a line, whose pixels line_pixel gives.
bool element_column(const structuring_element& element, long dx, long* lo, long* hi);

// Pixel t of a line, -k <= t <= k, by the definition above.
void line_pixel(const structuring_element& line, long t, long* dx, long* dy);

// Whether the line is walked along x (one pixel a column, |cos A| >= |sin A|)
// or along y (one pixel a row).
bool line_along_x(const structuring_element& line);

}  // namespace grey
