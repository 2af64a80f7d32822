#include <limits>

#include "grey_tables.hpp"

namespace grey {

// 0..25 rescaled to 0..255 has slope 10.2, which no binary format holds
// exactly; in double 25 * 10.2 lands just below 255 and the brightest pixel
// would be written as 254. With 64 significand bits the product rounds to
// exactly 255 when it is stored as double.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "rescale needs a long double with a significand of at least 64 bits");

void rescale(image_matrix<double> u, long nx, long ny, double a, double b, grey_table table) {
    double min = 255, max = 0;
    for (long i = 1; i <= nx; ++i) {
        for (long j = 1; j <= ny; ++j) {
            double x = u[i][j];
            if (x <= min) min = x;
            if (x >= max) max = x;
        }
    }

    if (min == max) {  // one grey value: a line through it has no slope
        for (int k = 0; k < 256; ++k) table[k] = a;
        return;
    }

    // slope, offset and each entry stay in long double; only the store rounds.
    long double slope = (static_cast<long double>(a) - b) / (static_cast<long double>(min) - max);
    long double offset = a - min * slope;
    for (int k = 0; k < 256; ++k) table[k] = static_cast<double>(k * slope + offset);
}

}  // namespace grey
