// Binary PGM ("P5", one byte per pixel) files in and out of an image_matrix.
//
// read_pgm reads the file whole and closes it before returning, so a later
// write_pgm may replace that very file. What it takes from the front:
//   magic line          any first line; not examined, except that "P5" and
//                       then numbers on it (all fields on one line) is refused
//   comment lines       zero or more lines beginning with '#', skipped
//   size line           the first other line: nx and ny as two decimal
//                       integers; a third number there is refused
//   comment lines       again skipped
//   maximum-value line  the next line, read and discarded unparsed
//   raster              nx * ny bytes, rows top to bottom, columns left to right
// Header lines of a regular file are read whole, however long; one that does
// not fit the storage there is ends the run as exhausted storage does
// (status 1). From a device or a pipe a header line longer than 1 MiB (line
// feed included) is refused. Bytes after the raster are not read. A regular
// file shorter than its raster is refused before any storage is requested; a
// stream's matrix is requested once its first raster byte has arrived, and
// becomes resident only as it is filled (matrix_residency.hpp).
// On success u is a new matrix from alloc_matrix(&u, nx + 2, ny + 2) whose
// interior holds the raster bytes as grey values 0..255; the caller releases it.
// On failure nothing is allocated and `why` says what is wrong with the file.
//
// write_pgm writes "P5 \n", the comment lines exactly as given, "nx ny \n255\n"
// and the raster through the byte policy, to the place output_target.hpp
// finds for the name. A regular file, new or old, is never left half-written
// and no failure leaves one behind: the image goes to a temporary file beside
// it (temporary_file.hpp), which is synced and takes the name only after a
// complete write. A name of an open descriptor is written at the descriptor's
// position, a device or FIFO directly; a closed pipe is reported as a failure
// (EPIPE), not by SIGPIPE. On failure `why` says what went wrong. Neither
// function lets an exception out: storage that runs out on the way ends the
// run with one line and status 1.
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
