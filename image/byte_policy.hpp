// How write_pgm turns a grey value into a byte. Both drop the fractional part
// (truncation toward zero, never rounding to the nearest): 254.9 gives 254.
#pragma once

#include <cmath>
#include <cstdint>

namespace grey {

// gorsel: below 0 gives 0, above 255 gives 255, otherwise truncation.
// NaN compares false both ways, so it is caught first and gives 0.
struct clamping_conversion {
    template <typename T>
    static unsigned char to_byte(T x) {
        if (std::isnan(x)) return 0;
        if (x < 0) return 0;
        if (x > 255) return 255;
        return static_cast<unsigned char>(x);
    }
};

// tavin: truncation, then the low eight bits (two's complement), no clamping:
// 256.0 gives 0, 300.7 gives 44, -1.0 gives 255. Every finite value whose
// truncation fits a 64-bit integer wraps; NaN, the infinities and anything
// beyond give 0 (converting those to an integer would be undefined).
struct wrapping_conversion {
    template <typename T>
    static unsigned char to_byte(T x) {
        constexpr T limit = static_cast<T>(9223372036854775808.0);  // 2^63, exact
        if (!(x > -limit && x < limit)) return 0;
        auto k = static_cast<std::int64_t>(x);
        return static_cast<unsigned char>(static_cast<std::uint64_t>(k) & 0xffu);
    }
};

}  // namespace grey
