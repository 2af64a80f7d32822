// How write_pgm turns a value of the matrix into a sample of an image of
// maximum value maxval (1 ... 65535). The two for grey values drop the
// fractional part (truncation toward zero, never rounding to the nearest):
// 254.9 gives 254. to_byte is the sample at maxval 255, the one byte of an
// 8-bit image.
#pragma once

#include <cmath>
#include <cstdint>

namespace grey {

// Each conversion's sample at maxval 255, the byte of an 8-bit image.
template <typename Conversion>
struct byte_of_sample {
    template <typename T>
    static unsigned char to_byte(T x) {
        return static_cast<unsigned char>(Conversion::to_sample(x, 255));
    }
};

// gorsel: below 0 gives 0, above maxval gives maxval, otherwise truncation.
// NaN compares false both ways, so it is caught first and gives 0.
struct clamping_conversion : byte_of_sample<clamping_conversion> {
    template <typename T>
    static std::uint16_t to_sample(T x, long maxval) {
        if (std::isnan(x)) return 0;
        if (x < 0) return 0;
        if (x > static_cast<T>(maxval)) return static_cast<std::uint16_t>(maxval);
        return static_cast<std::uint16_t>(x);
    }
};

// tavin: truncation, then the value modulo maxval + 1 in 0 ... maxval, no
// clamping. At 255 that is the low eight bits (two's complement): 256.0
// gives 0, 300.7 gives 44, -1.0 gives 255; at 65535 the low sixteen. Every
// finite value whose truncation fits a 64-bit integer wraps; NaN, the
// infinities and anything beyond give 0 (converting those to an integer
// would be undefined).
struct wrapping_conversion : byte_of_sample<wrapping_conversion> {
    template <typename T>
    static std::uint16_t to_sample(T x, long maxval) {
        constexpr T limit = static_cast<T>(9223372036854775808.0);  // 2^63, exact
        if (!(x > -limit && x < limit)) return 0;
        const auto k = static_cast<std::int64_t>(x);
        const std::int64_t modulus = maxval + 1;
        std::int64_t r = k % modulus;
        if (r < 0) r += modulus;
        return static_cast<std::uint16_t>(r);
    }
};

// tavin: the matrix holds samples already, each in 0 ... maxval (its table
// was turned into samples by the wrapping conversion), and every one is
// written as it is. A value above maxval is never held, so none is tested.
struct identity_conversion : byte_of_sample<identity_conversion> {
    template <typename T>
    static std::uint16_t to_sample(T x, long) {
        return static_cast<std::uint16_t>(x);
    }
};

// Bytes a sample takes in the raster of an image of maximum value maxval:
// one up to 255, two (the most significant first) above.
constexpr long sample_bytes(long maxval) { return maxval > 255 ? 2 : 1; }

// The largest maximum value an image may have.
constexpr long largest_maxval = 65535;

}  // namespace grey
