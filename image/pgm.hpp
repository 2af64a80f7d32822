// Grey PGM files of any maximum value from 1 to 65535 in, binary PGM ("P5")
// of the same maximum value out, to and from an image_matrix.
//
// read_pgm reads the file whole and closes it before returning, so a later
// write_pgm may replace that very file. It reads binary PGM (P5), plain PGM
// (P2: decimal samples) and PAM (P7) of tuple type GRAYSCALE and depth 1, with
// a maximum value from 1 to 65535; every sample is taken as the grey value it
// is, unscaled. The header is read by the grammar other programs use:
//   magic number        the first two bytes (in P5 the width may follow
//                       at once, in the others white space or '#')
//   width, height,      runs of decimal digits, after any blanks, tabs, line
//   maximum             feeds and carriage returns, with comments ('#' to a
//                       line feed or carriage return) among them
//   one byte            after each number, whatever it is, ends it; the
//                       raster follows the one after the maximum
// (In P2 only white space ends a number, and a CR LF after the maximum
// counts as one byte. A P7 header: lines "WIDTH n", "HEIGHT n", "DEPTH n",
// "MAXVAL n", "TUPLTYPE t", comments and empty lines, up to the line
// "ENDHDR").
// A P5 header, and a file with any other first line, is read a field a line
// too:
//   magic line          any first line; not examined
//   comment lines       zero or more lines beginning with '#', skipped
//   size line           the first other line: nx and ny as two decimal
//                       integers at its start; the rest of it ignored
//   comment lines       again skipped
//   maximum-value line  the next line; the maximum where it begins with a
//                       number, otherwise 255; the raster follows its line
//                       feed
// A binary file whose maximum is given as 0 or less is read as one of 255.
// Where both readings read a header, differently, the one whose raster ends
// where the file ends is taken, or the only one whose raster the file holds;
// a file holding more than both is refused. A stream is read up to one byte
// past the later raster to tell.
// The raster is nx * ny samples, rows top to bottom, columns left to right:
// in P5 and P7 one byte a sample up to a maximum of 255, two bytes above it,
// the most significant first; in P2 decimal numbers with white space between
// them. A sample above the maximum is refused with its row and column, and
// so is a plain sample that is no number; so is a maximum above 65535.
// Refused, with a reason that names the netpbm command that converts them:
// colour (P3, P6), bitmaps (P1, P4) and PAM images of any other kind.
// Header lines of a regular file are read whole, however long; a header that
// does not fit the storage there is ends the run as exhausted storage does
// (status 1). From a device or a pipe a header line longer than 1 MiB (line
// feed included) is refused, and so is a header longer than 4 MiB; a regular
// file that grows by more than that while its header is read is refused too.
// Bytes after the raster are not read, but for the byte past the later of
// two readings of a stream. A regular file
// shorter than its raster is refused before any storage is requested; a
// stream's first 1024 rows are received before its matrix is requested
// (received_bytes.hpp), so the memory taken follows the bytes that came.
// On success u is a new matrix from alloc_image_matrix(&u, nx, ny) whose
// interior holds the samples as grey values 0..maxval, and *maxval the
// maximum; the caller releases it.
// On failure nothing is allocated and `why` says what is wrong with the file.
//
// write_pgm writes "P5 \n", the comment lines exactly as given, "nx ny \n",
// the maximum value and a line feed ("255\n" for an 8-bit image), and the
// raster through the byte policy, one byte a sample up to a maximum of 255
// and two above, the most significant first, to the place output_target.hpp
// finds for the name. A regular file, new or old, is never left half-written
// and no failure leaves one behind: the image goes to a temporary file beside
// it (temporary_file.hpp), which is synced and takes the name only after a
// complete write. A name of an open descriptor is written at the descriptor's
// position, a device or FIFO directly, and so is what another process holds
// open behind its /proc link, a file there emptied first; a terminal, reached
// by a name or as a descriptor, is refused, since it would take the raster for
// escape sequences. A closed pipe is reported as a failure (EPIPE), not by
// SIGPIPE. On failure `why` says what went wrong. Neither function lets an
// exception out: storage that runs out on the way ends the run with one line
// and status 1.
#pragma once

#include <string>
#include <vector>

#include "image/image_matrix.hpp"

namespace grey {

template <typename T>
bool read_pgm(const std::string& name, image_matrix<T>* u, long* nx, long* ny, long* maxval, std::string* why);

// The same from an open descriptor (standard input, 0), read from where it
// stands, as any filter reads it: nothing is opened by a name, so a socket,
// a file opened by a more privileged parent and a process without /dev or
// /proc are read like a pipe. The descriptor stays open. `name` is what the
// messages show for it.
template <typename T>
bool read_pgm_descriptor(int descriptor, const std::string& name, image_matrix<T>* u, long* nx, long* ny,
                         long* maxval, std::string* why);

// Policy is clamping_conversion or wrapping_conversion (byte_policy.hpp);
// maxval is 1 ... 65535.
template <typename T, typename Policy>
bool write_pgm(const std::string& name, const std::vector<std::string>& comments, image_matrix<T> u,
               long nx, long ny, long maxval, std::string* why);

// The same to an open descriptor (standard output, 1), written at its
// position; nothing is looked up or created by a name. `name` is what the
// messages show for it.
template <typename T, typename Policy>
bool write_pgm_descriptor(int descriptor, const std::string& name, const std::vector<std::string>& comments,
                          image_matrix<T> u, long nx, long ny, long maxval, std::string* why);

}  // namespace grey
