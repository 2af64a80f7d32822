#include <cmath>

#include "grey_tables.hpp"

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
        table[i] = std::pow(x, exponent) * top;
    }
}

}  // namespace grey
