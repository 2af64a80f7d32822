// When the memory of a new matrix becomes resident, for the reader, which
// knows whether its pixels come at once or a few at a time.
//
// alloc_matrix(u, ncols, nrows) of image_matrix.hpp is
// alloc_matrix(u, ncols, nrows, residency::at_once). Both make exactly the
// same storage requests, in the same order, and fail the same way; they
// differ only in how the heap is prepared for them (storage.cpp):
//   at_once     a large matrix is laid out for huge pages, so that filling it
//               takes one fault per 2 MiB. Every column's first bytes are
//               written when it is obtained (the heap's own header), so the
//               whole matrix is resident as soon as alloc_matrix returns.
//   as_written  no preparation: pages of 4 KiB become resident as they are
//               written, one for each column's header and then as the pixels
//               are filled in. For a raster from a pipe or a device, which
//               may promise far more than it sends: the matrix is made once
//               its first rows are here (received_bytes.hpp), and grows with
//               the rest.
#pragma once

#include <cstddef>

#include "image/image_matrix.hpp"

namespace grey {

enum class residency { at_once, as_written };

template <typename T>
void alloc_matrix(image_matrix<T>* u, long ncols, long nrows, residency when);

// The matrix of an nx x ny image with its border, made resident `when`.
template <typename T>
inline void alloc_image_matrix(image_matrix<T>* u, long nx, long ny, residency when) {
    alloc_matrix(u, nx + 2, ny + 2, when);
}

// The bytes by which the heap is grown at once for a matrix of ncols columns
// of nrows elements of element_size bytes: every column with the heap's
// per-block overhead, and 2 MiB for the block of column pointers and the
// alignment to huge pages. 0 when no preparation is made: for counts below 1,
// for less than 8 MiB of columns (too few huge pages to matter), and when any
// size on the way does not fit a size_t (that matrix's own requests cannot be
// met and end the run; the preparation must not wrap around into a small one).
std::size_t prepared_range_bytes(long ncols, long nrows, std::size_t element_size);

// For the passes by rows of a matrix that storage.cpp placed on disk (the
// raster transfer): rows_pass(u, true) before a strip and rows_pass(u, false)
// after it; rows_ahead for the columns i0 ... i0 + count - 1 of a strip of
// `rows` rows from row j0, from the thread that moves them. Both do nothing
// for a matrix in memory.
void rows_pass(const void* columns, bool begins);
void rows_ahead(const void* columns, long i0, long count, long j0, long rows, std::size_t element_size);

}  // namespace grey
