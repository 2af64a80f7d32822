#include <cmath>

#include "grey_tables.hpp"

namespace grey {

void gamma_correct(double gamma, grey_table table) {
    // Rounded to double once, so every entry uses the same exponent; gamma 0
    // gives +infinity here rather than a trap.
    double exponent = 1.0 / gamma;
    for (int i = 0; i < 256; ++i) {
        double x = i / 255.0;
        table[i] = std::pow(x, exponent) * 255;
    }
}

}  // namespace grey
