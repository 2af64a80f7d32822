#include "pointops/grey_tables.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

// Columns first ... last. A function of its own, with everything it needs
// as arguments, so that the loop holds them in registers: a lambda that
// captured them by reference took the table's address from its closure at
// every pixel (4 % slower on one thread).
void look_up_columns(image_matrix<double> u, long first, long last, long ny, double end, const double* table) {
    for (long i = first; i <= last; ++i) {
        for (long j = 1; j <= ny; ++j) {
            double x = u[i][j];
            // The reader gives only 0..maxval, but an index is never trusted:
            // outside that range (or NaN) there is no entry to take.
            if (x > -1 && x < end) u[i][j] = table[static_cast<int>(x)];
        }
    }
}

}  // namespace

// Each pixel is looked up alone, so the columns are shared out over the
// run's threads (shared_work.hpp) with the same result.
void apply_table(image_matrix<double> u, long nx, long ny, long maxval, const double* table) {
    // maxval + 1 is a whole number far below 2^53, exact in double, so a
    // value truncates into 0..maxval exactly when it lies below it.
    const double end = static_cast<double>(maxval) + 1;
    share_items(nx, ny, [&](long first, long last) { look_up_columns(u, first + 1, last, ny, end, table); });
}

}  // namespace grey
