// Pixels between the raster of a PGM file (rows top to bottom, each row's
// bytes left to right) and the column blocks of an image_matrix.
//
// The raster is moved a strip of whole rows at a time through one buffer of
// strip_bytes; a row wider than the buffer goes in pieces. Both directions
// take the same rectangle: columns i0 ... i0 + width - 1 of rows
// j0 ... j0 + count - 1, held in the buffer row after row, width bytes each.
#pragma once

#include <algorithm>
#include <cstddef>

#include "image_matrix.hpp"

namespace grey {

// Large enough that one read or write per strip costs little, small enough
// to stay in the second-level cache while it is spread out or filled.
constexpr std::size_t strip_bytes = std::size_t{1} << 18;

// The one strip buffer of the reader and the writer: static storage, so that
// neither the stack nor the counted storage routines carry it. There is one
// thread and the reader and the writer never run at once.
unsigned char* strip_buffer();

// Visits the raster of nx x ny pixels in file order as rectangles that fill
// the strip buffer: visit(i0, width, j0, count) for each, while it returns
// true. Whole rows where a row fits the buffer, otherwise one row in pieces.
template <typename Visit>
bool for_each_strip(long nx, long ny, Visit visit) {
    const auto buffer = static_cast<long>(strip_bytes);
    const long rows_per_strip = nx > 0 ? std::min(ny, buffer / nx) : ny;
    const long piece = std::min(nx, buffer);
    for (long j0 = 1; j0 <= ny; j0 += std::max(rows_per_strip, 1L)) {
        const long count = std::max(std::min(rows_per_strip, ny - j0 + 1), 1L);
        for (long i0 = 1; i0 <= nx; i0 += piece)
            if (!visit(i0, std::min(piece, nx - i0 + 1), j0, count)) return false;
    }
    return true;
}

// How the transfer may run; the bytes and values are the same either way.
struct transfer_options {
    // Whether the widest vectors of the processor may be used (AVX2, where
    // there is one); otherwise the portable form, which every build has.
    bool widest_vectors = true;
};

// Both directions share a large rectangle's columns out over the run's
// threads (shared_work.hpp); every value and byte is the same as on one.

// u[i][j] = the byte of column i, row j (the grey value 0..255 exactly).
template <typename T>
void raster_to_columns(const unsigned char* strip, long i0, long width, long j0, long count, image_matrix<T> u,
                       transfer_options options = {});

// The byte of column i, row j = Policy::to_byte(u[i][j]) (byte_policy.hpp).
template <typename T, typename Policy>
void columns_to_raster(image_matrix<T> u, long i0, long width, long j0, long count, unsigned char* strip,
                       transfer_options options = {});

// The conversions the transfer makes, on n contiguous values, in the form the
// transfer uses: to[k] = Policy::to_byte(from[k]), and to[k] = from[k].
template <typename T, typename Policy>
void values_to_bytes(const T* from, long n, unsigned char* to, transfer_options options = {});

template <typename T>
void bytes_to_values(const unsigned char* from, long n, T* to, transfer_options options = {});

}  // namespace grey
