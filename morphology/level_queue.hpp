// A queue of pixels that gives back first those of the highest priority, for
// the propagation of the reconstruction (reconstruction.cpp): a radix heap
// (R. K. Ahuja, K. Mehlhorn, J. B. Orlin, R. E. Tarjan, "Faster algorithms
// for the shortest path problem", Journal of the ACM 37(2), 1990).
//
// Priorities are 32-bit keys, the least first, and the queue is monotone: a
// key pushed is never below the last one popped. Bucket 0 holds the entries
// of the last key popped, bucket b > 0 those whose key first differs from it
// in bit b - 1. A pop from an empty bucket 0 takes the least key of the
// first bucket that holds any and spreads that bucket over the buckets
// below; an entry only ever moves down, so each costs at most 33 moves
// whatever the keys, and a pixel enters the queue once for each time its
// value improves. The buckets come from alloc_vector, double when full and
// are released by release(); one thread only.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

#include "image_matrix.hpp"

namespace grey {

// The order of floats (NaN aside) as the order of unsigned keys.
inline std::uint32_t order_key(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// The entries of a level queue: a key and a pixel word (pixel_queue.hpp).
// Eight bytes where the pixel word fits in 32 bits, as it does up to 2^32
// pixels with their border, and half the traffic of the general sixteen.
struct narrow_entry {
    std::uint64_t bits;
    narrow_entry() = default;
    narrow_entry(std::uint32_t key, std::uint64_t pixel) : bits(std::uint64_t{key} << 32 | pixel) {}
    std::uint32_t key() const { return static_cast<std::uint32_t>(bits >> 32); }
    std::uint64_t pixel() const { return bits & 0xffffffffu; }
};

struct wide_entry {
    std::uint64_t pixel_word;
    std::uint32_t key_word;
    wide_entry() = default;
    wide_entry(std::uint32_t key, std::uint64_t pixel) : pixel_word(pixel), key_word(key) {}
    std::uint32_t key() const { return key_word; }
    std::uint64_t pixel() const { return pixel_word; }
};

template <typename Entry>
struct level_queue {
    struct bucket {
        Entry* entries = nullptr;
        long size = 0, capacity = 0;
    };
    static constexpr int bucket_count = 33;
    static constexpr long doubles_per_entry = sizeof(Entry) / sizeof(double);
    bucket buckets[bucket_count];
    std::uint32_t last = 0;

    // Always true: a bucket that cannot grow ends the run.
    bool push(std::uint32_t key, std::uint64_t pixel) {
        append(buckets[std::bit_width(key ^ last)], Entry(key, pixel));
        return true;
    }

    // The entry of the least key, taken off the queue; false when it is empty.
    bool pop(std::uint32_t* key, std::uint64_t* pixel) {
        if (buckets[0].size == 0) {
            int b = 1;
            while (b < bucket_count && buckets[b].size == 0) ++b;
            if (b == bucket_count) return false;
            bucket& from = buckets[b];
            std::uint32_t least = from.entries[0].key();
            for (long k = 1; k < from.size; ++k) least = std::min(least, from.entries[k].key());
            last = least;
            // Every key of the bucket now differs from the last in a lower bit.
            for (long k = 0; k < from.size; ++k)
                append(buckets[std::bit_width(from.entries[k].key() ^ last)], from.entries[k]);
            from.size = 0;
        }
        const Entry e = buckets[0].entries[--buckets[0].size];
        *key = e.key();
        *pixel = e.pixel();
        return true;
    }

    // The pixel of the entry `ahead` pops away while the keys stay the
    // same, or none: for prefetching what it will read.
    bool pixel_ahead(long ahead, std::uint64_t* pixel) const {
        if (buckets[0].size <= ahead) return false;
        *pixel = buckets[0].entries[buckets[0].size - 1 - ahead].pixel();
        return true;
    }

    void release() {
        for (bucket& b : buckets) {
            if (b.entries != nullptr) disalloc_vector(reinterpret_cast<double*>(b.entries), doubles_per_entry * b.capacity);
            b = bucket{};
        }
    }

private:
    static void append(bucket& b, const Entry& e) {
        if (b.size == b.capacity) grow(b);
        b.entries[b.size++] = e;
    }

    static void grow(bucket& b) {
        static_assert(sizeof(Entry) % sizeof(double) == 0);
        // Beyond a long the request cannot be met: a count of -1 is reported
        // as exhausted storage.
        const long capacity = b.capacity == 0 ? 64 : b.capacity > LONG_MAX / 4 ? -1 : 2 * b.capacity;
        double* block = nullptr;
        alloc_vector(&block, capacity < 0 ? -1L : doubles_per_entry * capacity);
        auto* entries = reinterpret_cast<Entry*>(block);
        for (long k = 0; k < b.size; ++k) entries[k] = b.entries[k];
        if (b.entries != nullptr) disalloc_vector(reinterpret_cast<double*>(b.entries), doubles_per_entry * b.capacity);
        b.entries = entries;
        b.capacity = capacity;
    }
};

}  // namespace grey
