#include <cmath>

#include "pointops/grey_tables.hpp"

namespace grey {

void gamma_correct(double gamma, long maxval, grey_table table) {
    // Rounded to double once, so every entry uses the same exponent; gamma 0
    // gives +infinity here rather than a trap.
    double exponent = 1.0 / gamma;
    // Whole numbers up to 65535 are exact in double, so the quotient and the
    // product are rounded once each, the same at every depth.
    const double top = static_cast<double>(maxval);
    for (long i = 0; i <= maxval; ++i) {
        double x = static_cast<double>(i) / top;
        // The exponent 1 leaves every grey value as it is. The quotient and
        // the product do not always give i back (at maxval 100, 29 comes out
        // as 28.999999999999996 and would be written as 28); at 255 they
        // always do, so this changes nothing there.
        table[i] = exponent == 1 ? static_cast<double>(i) : std::pow(x, exponent) * top;
    }
}

}  // namespace grey
