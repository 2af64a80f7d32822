#include "grey_tables.hpp"
#include "shared_work.hpp"

namespace grey {

// Each pixel is looked up alone, so the columns are shared out over the
// run's threads (shared_work.hpp) with the same result.
void apply_table(image_matrix<double> u, long nx, long ny, const double* table) {
    share_items(nx, ny, [&](long first, long last) {
        for (long i = first + 1; i <= last; ++i) {
            for (long j = 1; j <= ny; ++j) {
                double x = u[i][j];
                // The reader gives only 0..255, but an index is never trusted:
                // outside that range (or NaN) there is no entry to take.
                if (x > -1 && x < 256) u[i][j] = table[static_cast<int>(x)];
            }
        }
    });
}

}  // namespace grey
