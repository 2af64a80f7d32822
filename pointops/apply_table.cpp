#include <cstdint>

#include "image/byte_policy.hpp"
#include "pointops/grey_tables.hpp"
#include "pointops/table_entries.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

// Columns first ... last. A function of its own, with everything it needs
// as arguments, so that the loop holds them in registers: a lambda that
// captured them by reference took the table's address from its closure at
// every pixel (4 % slower on one thread).
template <typename T>
void look_up_columns(image_matrix<T> u, long first, long last, long ny, table_entries<T> entries, const T* table) {
    for (long i = first; i <= last; ++i) {
        for (long j = 1; j <= ny; ++j) {
            T x = u[i][j];
            // The reader gives only 0..maxval, but an index is never trusted:
            // outside that range (or NaN) there is no entry to take.
            if (entries.has(x)) u[i][j] = table[entries.of(x)];
        }
    }
}

}  // namespace

void table_samples(const double* table, long maxval, std::uint16_t* samples) {
    for (long k = 0; k <= maxval; ++k) samples[k] = wrapping_conversion::to_sample(table[k], maxval);
}

// Each pixel is looked up alone, so the columns are shared out over the
// run's threads (shared_work.hpp) with the same result.
template <typename T>
void apply_table(image_matrix<T> u, long nx, long ny, long maxval, const T* table) {
    const table_entries<T> entries{maxval};
    share_items(nx, ny, [&](long first, long last) { look_up_columns(u, first + 1, last, ny, entries, table); });
}

template void apply_table<double>(image_matrix<double>, long, long, long, const double*);
template void apply_table<std::uint16_t>(image_matrix<std::uint16_t>, long, long, long, const std::uint16_t*);

}  // namespace grey
