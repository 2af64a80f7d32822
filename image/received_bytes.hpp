// The first part of the raster of a stream (a pipe, a FIFO, a device), held
// as it arrives, in blocks of 2 MiB that become resident only as they are
// written. A stream may promise far more than it sends: the reader makes the
// matrix only once enough of the raster is here (pgm_read.cpp), so until
// then the memory taken is the bytes received, whatever the shape claimed (a
// matrix's columns would take a page each for the first row of a wide
// image). Blocks are mapped from the system directly and given back as soon
// as they have been taken out, so the matrix filled from them takes their
// place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

namespace grey {

// Storage that cannot be had (append, read_until) throws std::bad_alloc,
// which the reader turns into the end of the run for exhausted storage.
class received_bytes {
public:
    received_bytes() = default;
    ~received_bytes();
    received_bytes(const received_bytes&) = delete;
    received_bytes& operator=(const received_bytes&) = delete;

    // The bytes held, counted from the first appended.
    std::size_t size() const { return size_; }

    // Appends n bytes.
    void append(const unsigned char* bytes, std::size_t n);

    // Reads from the stream until `total` bytes are held, the stream ends or
    // a read fails; true when `total` are held.
    bool read_until(std::FILE* stream, std::size_t total);

    // Copies the n bytes held from `at` to `to`, then gives back every block
    // that lies wholly before at + n: bytes are taken out in order, once.
    void take(std::size_t at, std::size_t n, unsigned char* to);

    // A block, and a huge page where the kernel offers them.
    static constexpr std::size_t block_bytes = std::size_t{2} << 20;

private:
    unsigned char* space_at_end();

    std::vector<unsigned char*> blocks_;  // nullptr once given back
    std::size_t size_ = 0;
    std::size_t released_ = 0;  // the blocks before this one are given back
};

}  // namespace grey
