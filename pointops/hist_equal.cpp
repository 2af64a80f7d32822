#include "grey_tables.hpp"

namespace grey {

void hist_equal(image_matrix<double> u, long nx, long ny, grey_table table) {
    double counts[256] = {};
    for (long i = 1; i <= nx; ++i) {
        for (long j = 1; j <= ny; ++j) {
            double x = u[i][j];
            if (x > -1 && x < 256) {  // truncates into 0..255; NaN fails both tests
                int bin = static_cast<int>(x);
                counts[bin] += 1;
            }
        }
    }

    // An image with a size below 1 has no pixels. A negative product would
    // make every target negative and leave the whole table unassigned.
    const double pixels = nx > 0 && ny > 0 ? static_cast<double>(nx) * static_cast<double>(ny) : 0;
    const double share = pixels / 256;  // exact: a power of two

    // Walk the bins upward; a bin whose cumulative count does not exceed the
    // target of level j goes to j - 1, ties included. The last target is the
    // pixel count, which no cumulative count exceeds, so every bin is assigned.
    int b = 0;
    double cumulative = counts[0];
    for (int j = 1; j <= 256; ++j) {
        double target = j * share;
        while (b <= 255 && target >= cumulative) {
            table[b] = j - 1;
            ++b;
            if (b <= 255) cumulative += counts[b];
        }
    }
}

}  // namespace grey
