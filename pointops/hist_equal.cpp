#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "pointops/grey_tables.hpp"
#include "pointops/table_entries.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

// Whole numbers wide enough for L * S(b) + N - 1 whatever the sizes: L is at
// most 2^16, S(b) counts pixels held in memory (below 2^64) and N = nx * ny
// is below 2^126, so the sum stays below 2^127 and every level is one exact
// division, at every depth.
__extension__ typedef unsigned __int128 wide;

// Adds the counts of columns first ... last to bins 0 ... maxval of counts.
// The participants count in whole numbers, which the compiler knows apart
// from double pixels; where no storage for them was to be had, the calling
// thread counts in the table itself (whole doubles, exact far below 2^53).
template <typename T, typename Count>
void count_columns(image_matrix<T> u, long first, long last, long ny, table_entries<T> entries, Count* counts) {
    for (long i = first; i <= last; ++i) {
        for (long j = 1; j <= ny; ++j) {
            T x = u[i][j];
            if (entries.has(x)) counts[entries.of(x)] += 1;
        }
    }
}

// Entry b of the map from the counts of bins 0 ... b: the smallest level j in
// 1 ... L whose share j * N / L reaches S(b), less one. Bins that add nothing
// keep the level of the bin below, so the division is made only where the
// cumulative count grows. counts may be the table: bin b is read before
// entry b is written.
template <typename Count>
void walk(const Count* counts, long maxval, wide pixels, grey_table table) {
    const wide levels = static_cast<wide>(maxval) + 1;
    wide cumulative = 0;
    double level = 0;  // the entry of S = 0, and of every bin when there are no pixels
    for (long b = 0; b <= maxval; ++b) {
        const auto count = static_cast<std::uint64_t>(counts[b]);
        if (count != 0 && pixels != 0) {
            cumulative += count;
            const wide reached = (levels * cumulative + pixels - 1) / pixels;  // at most L: S(b) <= N
            level = static_cast<double>(reached > 1 ? reached - 1 : 0);
        }
        table[b] = level;
    }
}

}  // namespace

// The histogram with the columns shared out over the run's threads, each
// participant counting into bins of its own. A count is a whole number, so
// the sum of the parts is the count itself, in whatever order they come.
template <typename T>
void hist_equal(image_matrix<T> u, long nx, long ny, long maxval, grey_table table) {
    // An image with a size below 1 has no pixels: a negative size counts as
    // none, so that two of them make no positive product.
    const wide pixels = static_cast<wide>(std::max(nx, 0L)) * static_cast<wide>(std::max(ny, 0L));
    const table_entries<T> entries{maxval};
    const long bins = maxval + 1;

    const long shares = shares_for(nx, ny);
    const long participants = shares > 1 ? participants_for(shares) : 1;
    std::unique_ptr<std::uint64_t[]> parts(
        refused_scratch(participant_parts_kind) ? nullptr : new (std::nothrow) std::uint64_t[participants * bins]());
    if (parts == nullptr) {
        for (long b = 0; b < bins; ++b) table[b] = 0;
        count_columns(u, 1, nx, ny, entries, table);
        return walk(table, maxval, pixels, table);
    }
    for_each_share(nx, shares, [&](long, long first, long last, long p) {
        count_columns(u, first + 1, last, ny, entries, parts.get() + p * bins);
    });
    for (long p = 1; p < participants; ++p)
        for (long b = 0; b < bins; ++b) parts[b] += parts[p * bins + b];
    walk(parts.get(), maxval, pixels, table);
}

template void hist_equal<double>(image_matrix<double>, long, long, long, grey_table);
template void hist_equal<std::uint16_t>(image_matrix<std::uint16_t>, long, long, long, grey_table);

}  // namespace grey
