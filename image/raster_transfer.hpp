// Pixels between the raster of a PGM file (rows top to bottom, each row's
// samples left to right) and the column blocks of an image_matrix.
//
// The raster is moved a strip of whole rows at a time through one buffer; a
// row wider than the buffer goes in pieces. Both directions take the same
// rectangle: columns i0 ... i0 + width - 1 of rows j0 ... j0 + count - 1,
// held in the buffer row after row, width bytes each.
//
// How many rows a strip holds follows from the width, so that the cost per
// pixel does not: every strip visits each column once, for a run of as many
// values as the strip has rows, and a short run cannot be streamed. With a
// buffer of fixed size, the wider the image the shorter the runs: writing a
// 16384-wide image cost 2.6 (float) to 4.4 (double) times as much per pixel
// as a 2048-wide one, reading 1.3 to 1.6 times. So a strip holds at least
// strip_rows rows (the whole image where it is shorter), and more when they
// fit strip_bytes; the wide image then costs 0.9 to 1.3 times the narrow one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "image/image_matrix.hpp"
#include "threads/shared_work.hpp"

namespace grey {

// Runs of this many values stream about as well as longer ones: measured
// with 128, 256, 512 and 1024 on widths of 2048 to 16384
// (bench/pgm_io_bench), 128 left the wide image up to a fifth slower to write
// than the narrow one, and more than 256 gained nothing beyond the noise.
constexpr long strip_rows = 256;

// The static strip buffer: large enough that one read or write per strip
// costs little. Narrow images (up to strip_bytes / strip_rows = 1024 columns)
// fill it with more rows than strip_rows and take no other.
constexpr std::size_t strip_bytes = std::size_t{1} << 18;

// The bytes of the buffer for an nx x ny image: strip_bytes, or a strip of
// min(ny, strip_rows) whole rows where that is larger (wider than
// strip_bytes / strip_rows). Beyond the static buffer a transfer so holds at
// most strip_rows x nx bytes and never more than the raster: a sixteenth of
// the image's float matrix or less once it has 1024 rows, at most a quarter
// (the whole raster) for a shorter one.
std::size_t strip_bytes_for(long nx, long ny);

// For samples of two bytes both are asked with 2 nx, the bytes of a row.

// The buffer of one transfer, obtained before the transfer starts (by the
// writer, before any temporary file exists) and given back when it goes out
// of scope. It holds strip_bytes_for(nx, ny) bytes: up to strip_bytes the
// static buffer, beyond it a block of the C library's heap, not of the
// counted storage routines (from 2 MiB on, in whole huge pages where the
// kernel offers them). Where that block cannot be had, the static buffer
// serves, in shorter strips: a transfer never fails for want of it. The
// static buffer is shared by the run's transfers: only the thread that reads
// or writes the file takes a strip_buffer (the workers move the strips it
// hands them), and the reader and the writer never run at once.
struct strip_buffer {
    unsigned char* bytes;
    std::size_t size;

    strip_buffer(long nx, long ny);
    ~strip_buffer();
    strip_buffer(const strip_buffer&) = delete;
    strip_buffer& operator=(const strip_buffer&) = delete;
};

// A second buffer beside `first`, of its size, for a transfer that moves one
// strip between raster and matrix while the next is read or the last
// written. It holds a block of its own only where the run has more than one
// thread and `first` is a block of its own too (never the static buffer);
// otherwise `bytes` is nullptr and the transfer takes the one buffer, as on
// one thread. Like the first, obtained before any temporary file exists;
// it faults in the pages of both.
struct spare_strip_buffer {
    unsigned char* bytes;

    explicit spare_strip_buffer(const strip_buffer& first);
    ~spare_strip_buffer();
    spare_strip_buffer(const spare_strip_buffer&) = delete;
    spare_strip_buffer& operator=(const spare_strip_buffer&) = delete;
};

// Visits the raster of nx x ny pixels in file order as rectangles that fill
// a buffer of buffer_bytes: visit(i0, width, j0, count) for each, while it
// returns true. Whole rows where a row fits the buffer, otherwise one row in
// pieces. For samples of two bytes the buffer is counted in samples: its
// bytes / 2.
template <typename Visit>
bool for_each_strip(long nx, long ny, std::size_t buffer_bytes, Visit visit) {
    const auto buffer = static_cast<long>(buffer_bytes);
    const long rows_per_strip = nx > 0 ? std::min(ny, buffer / nx) : ny;
    const long piece = std::min(nx, buffer);
    for (long j0 = 1; j0 <= ny; j0 += std::max(rows_per_strip, 1L)) {
        const long count = std::max(std::min(rows_per_strip, ny - j0 + 1), 1L);
        for (long i0 = 1; i0 <= nx; i0 += piece)
            if (!visit(i0, std::min(piece, nx - i0 + 1), j0, count)) return false;
    }
    return true;
}

// One rectangle of for_each_strip: columns i0 ... i0 + width - 1 of rows
// j0 ... j0 + count - 1.
struct strip_rectangle {
    long i0 = 0, width = 0, j0 = 0, count = 0;
};

// A reading fills a buffer from the file and then moves it into the matrix;
// a writing fills it from the matrix and then writes it to the file.
enum class strip_direction { reading, writing };

// The strips of an nx x ny raster in file order, through `first` alone or,
// where `second` is not nullptr, through both in turn, so that the calling
// thread's system call on one buffer runs while the workers move the other:
// a reading reads the next strip while the last one read is moved, a
// writing writes the last strip filled while the next is filled.
// call(rectangle, bytes) reads or writes the rectangle's bytes, true where
// all of them went; move(rectangle, bytes, meanwhile) moves them between
// buffer and matrix, with `meanwhile` (nullptr or the next call) handed to
// the transfer, false to stop before it moves anything. Every rectangle is
// called and moved once, in the direction's order, the same with one
// buffer or two; false where a call failed or a move stopped.
template <typename Call, typename Move>
bool for_each_strip_through(long nx, long ny, std::size_t buffer_bytes, unsigned char* first,
                            unsigned char* second, strip_direction direction, Call call, Move move) {
    const bool reading = direction == strip_direction::reading;
    if (second == nullptr)
        return for_each_strip(nx, ny, buffer_bytes, [&](long i0, long width, long j0, long count) {
            const strip_rectangle r{i0, width, j0, count};
            if (reading) return call(r, first) && move(r, first, nullptr);
            return move(r, first, nullptr) && call(r, first);
        });
    struct call_meanwhile {
        Call* call;
        strip_rectangle r;
        unsigned char* bytes;
        bool done;
    };
    const auto run_call = [](void* context) {
        auto* c = static_cast<call_meanwhile*>(context);
        c->done = (*c->call)(c->r, c->bytes);
    };
    unsigned char* latest = first;  // the buffer of the latest rectangle
    unsigned char* other = second;
    strip_rectangle pending;
    bool any = false;
    const bool whole = for_each_strip(nx, ny, buffer_bytes, [&](long i0, long width, long j0, long count) {
        const strip_rectangle r{i0, width, j0, count};
        if (!any) {
            if (reading ? !call(r, latest) : !move(r, latest, nullptr)) return false;
        } else {
            call_meanwhile c = reading ? call_meanwhile{&call, r, other, false}
                                       : call_meanwhile{&call, pending, latest, false};
            const meanwhile_task task{run_call, &c};
            const bool moved = reading ? move(pending, latest, &task) : move(r, other, &task);
            if (!moved || !c.done) return false;
            std::swap(latest, other);
        }
        pending = r;
        any = true;
        return true;
    });
    if (!whole || !any) return whole;
    return reading ? move(pending, latest, nullptr) : call(pending, latest);
}

// How the transfer may run; the bytes and values are the same either way.
struct transfer_options {
    // Whether the widest vectors of the processor may be used (AVX2, where
    // there is one); otherwise the portable form, which every build has.
    bool widest_vectors = true;
};

// Both directions share a large rectangle's columns out over the run's
// threads (shared_work.hpp); every value and byte is the same as on one.
// `meanwhile`, where given, runs on the calling thread while the workers
// begin (a system call on another strip buffer, never on this one).
//
// The strip holds samples of an image of maximum value maxval: up to 255 one
// byte each, above it two, the most significant first (sample_bytes in
// byte_policy.hpp), so a row of the rectangle takes width samples and
// width * sample_bytes(maxval) bytes.

// u[i][j] = the sample of column i, row j (the grey value 0..maxval exactly).
template <typename T>
void raster_to_columns(const unsigned char* strip, long i0, long width, long j0, long count, image_matrix<T> u,
                       transfer_options options = {}, const meanwhile_task* meanwhile = nullptr,
                       long maxval = 255);

// The sample of column i, row j = Policy::to_sample(u[i][j], maxval) (byte_policy.hpp).
template <typename T, typename Policy>
void columns_to_raster(image_matrix<T> u, long i0, long width, long j0, long count, unsigned char* strip,
                       transfer_options options = {}, const meanwhile_task* meanwhile = nullptr,
                       long maxval = 255);

// The conversions the transfer makes, on n contiguous values and n samples,
// in the form the transfer uses: sample k of `to` = Policy::to_sample(from[k],
// maxval), and to[k] = sample k of `from`.
template <typename T, typename Policy>
void values_to_bytes(const T* from, long n, unsigned char* to, transfer_options options = {}, long maxval = 255);

template <typename T>
void bytes_to_values(const unsigned char* from, long n, T* to, transfer_options options = {}, long maxval = 255);

// The index of the first of n samples above maxval, or -1 where none is.
long first_sample_above(const unsigned char* samples, long n, long maxval);

}  // namespace grey
