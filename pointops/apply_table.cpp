#include "grey_tables.hpp"

namespace grey {

void apply_table(image_matrix<double> u, long nx, long ny, const double* table) {
    for (long i = 1; i <= nx; ++i) {
        for (long j = 1; j <= ny; ++j) {
            double x = u[i][j];
            // The reader gives only 0..255, but an index is never trusted:
            // outside that range (or NaN) there is no entry to take.
            if (x > -1 && x < 256) u[i][j] = table[static_cast<int>(x)];
        }
    }
}

}  // namespace grey
