// A first-in first-out queue of pixels (i, j) for the propagation phases of
// the reconstruction and the regional extrema (reconstruction.hpp).
//
// Each pixel is one 64-bit word: its column above `row_bits` bits, its row
// below them, so that a queue of the pixels of a large image costs eight
// bytes a pixel and no division. The words live in a ring obtained through
// alloc_vector, so the queue counts against the same storage as the images:
// a ring that cannot be had or grown ends the run with the storage routines'
// own line and exit status 1. The ring doubles when it is full and is
// released by release(); it is used by one thread only.
#pragma once

#include <bit>
#include <cstdint>
#include <climits>

#include "image/image_matrix.hpp"

namespace grey {

struct pixel_queue {
    std::uint64_t* ring = nullptr;  // capacity words, a power of two
    std::uint64_t capacity = 0, head = 0, tail = 0;  // head and tail count words ever pushed and popped
    int row_bits = 0;

    // A queue for an image of ny rows with room for at least `room` pixels.
    void start(long ny, long room) {
        row_bits = std::bit_width(static_cast<std::uint64_t>(ny));
        obtain(std::bit_ceil(static_cast<std::uint64_t>(room < 64 ? 64 : room)));
    }

    bool empty() const { return head == tail; }
    std::uint64_t size() const { return tail - head; }

    std::uint64_t word(long i, long j) const {
        return static_cast<std::uint64_t>(i) << row_bits | static_cast<std::uint64_t>(j);
    }

    void push(long i, long j) {
        if (tail - head == capacity) grow();
        ring[tail++ & (capacity - 1)] = word(i, j);
    }

    void pixel_of(std::uint64_t word, long* i, long* j) const {
        *i = static_cast<long>(word >> row_bits);
        *j = static_cast<long>(word & ((std::uint64_t{1} << row_bits) - 1));
    }

    // The oldest pixel, taken off the queue.
    void pop(long* i, long* j) { pixel_of(ring[head++ & (capacity - 1)], i, j); }

    void release() {
        if (ring != nullptr) disalloc_vector(reinterpret_cast<double*>(ring), static_cast<long>(capacity));
        ring = nullptr;
        capacity = head = tail = 0;
    }

private:
    void obtain(std::uint64_t words) {
        static_assert(sizeof(double) == sizeof(std::uint64_t));
        double* block = nullptr;
        // Beyond a long the request cannot be met; alloc_vector reports a
        // count below 1 as exhausted storage.
        alloc_vector(&block, words > static_cast<std::uint64_t>(LONG_MAX) ? -1L : static_cast<long>(words));
        ring = reinterpret_cast<std::uint64_t*>(block);
        capacity = words;
    }

    // The words in order at the start of a ring twice the size.
    void grow() {
        std::uint64_t* old = ring;
        const std::uint64_t old_capacity = capacity, count = tail - head;
        obtain(2 * old_capacity);
        for (std::uint64_t k = 0; k < count; ++k) ring[k] = old[(head + k) & (old_capacity - 1)];
        head = 0;
        tail = count;
        disalloc_vector(reinterpret_cast<double*>(old), static_cast<long>(old_capacity));
    }
};

}  // namespace grey
