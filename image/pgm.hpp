// Binary PGM ("P5", one byte per pixel) files in and out of an image_matrix.
//
// read_pgm reads the file whole and closes it before returning, so a later
// write_pgm may replace that very file. What it takes from the front:
//   magic line          any first line; not examined
//   comment lines       zero or more lines beginning with '#', skipped
//   size line           the first other line: nx and ny as two decimal integers
//   maximum-value line  the next line, read and discarded unparsed
//   raster              nx * ny bytes, rows top to bottom, columns left to right
// Header lines of a regular file are read whole, however long; from a device
// or a pipe a header line longer than 1 MiB (line feed included) is refused.
// Bytes after the raster are not read.
// On success u is a new matrix from alloc_matrix(&u, nx + 2, ny + 2) whose
// interior holds the raster bytes as grey values 0..255; the caller releases it.
// On failure nothing is allocated and `why` says what is wrong with the file.
//
// write_pgm writes "P5 \n", the comment lines exactly as given, "nx ny \n255\n"
// and the raster through the byte policy. An existing regular file is never
// left half-written: the image goes to a temporary file beside it, which takes
// its name (and keeps its permission bits) only after a complete write and
// close. Names that are not regular files (a device, a FIFO) are written
// directly; a symbolic link is followed. On failure `why` says what went wrong.
#pragma once

#include <string>
#include <vector>

#include "image_matrix.hpp"

namespace grey {

template <typename T>
bool read_pgm(const std::string& name, image_matrix<T>* u, long* nx, long* ny, std::string* why);

// Policy is clamping_conversion or wrapping_conversion (byte_policy.hpp).
template <typename T, typename Policy>
bool write_pgm(const std::string& name, const std::vector<std::string>& comments, image_matrix<T> u,
               long nx, long ny, std::string* why);

}  // namespace grey
