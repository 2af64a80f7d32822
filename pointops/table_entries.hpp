// Which grey values of an image have an entry in a table of maxval + 1
// entries, for the look-up and the histogram alike: those whose truncation
// toward zero lies in 0 ... maxval. A sample has one unless it lies above
// maxval; a double grey value unless it truncates outside the table or is
// not a number.
#pragma once

#include <type_traits>

namespace grey {

template <typename T>
struct table_entries {
    long maxval;

    bool has(T x) const {
        if constexpr (std::is_integral_v<T>) {
            return x <= maxval;
        } else {
            // maxval + 1 is a whole number far below 2^53, exact in double, so
            // a value truncates into 0..maxval exactly when it lies below it;
            // NaN fails both tests.
            return x > -1 && x < static_cast<double>(maxval) + 1;
        }
    }

    // The entry of a grey value that has one.
    static long of(T x) { return static_cast<long>(x); }
};

}  // namespace grey
