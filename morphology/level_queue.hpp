// The keys and entries of the queues in order of value (chunk_queue.hpp):
// a float's order as an unsigned key, and a key with its pixel word
// (pixel_queue.hpp) in eight bytes or in sixteen.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

#include "image/image_matrix.hpp"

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

}  // namespace grey
