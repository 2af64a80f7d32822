#include <memory>
#include <new>

#include "grey_tables.hpp"
#include "shared_work.hpp"

namespace grey {

namespace {

// Adds the counts of columns first ... last to counts, counted in bins of
// its own that nothing else can reach, so that the compiler keeps them apart
// from the pixels.
void count_columns(image_matrix<double> u, long first, long last, long ny, double* counts) {
    double own[256] = {};
    for (long i = first; i <= last; ++i) {
        for (long j = 1; j <= ny; ++j) {
            double x = u[i][j];
            if (x > -1 && x < 256) {  // truncates into 0..255; NaN fails both tests
                int bin = static_cast<int>(x);
                own[bin] += 1;
            }
        }
    }
    for (int bin = 0; bin < 256; ++bin) counts[bin] += own[bin];
}

// The histogram with the columns shared out over the run's threads, each
// participant counting into its own bins. A count is a whole number far
// below 2^53, so every addition is exact and the sum of the parts is the
// count itself, in whatever order they come.
void count_image(image_matrix<double> u, long nx, long ny, double* counts) {
    const long shares = shares_for(nx, ny);
    const long participants = shares > 1 ? participants_for(shares) : 1;
    const bool in_parts = participants > 1 && !refused_scratch(participant_parts_kind);
    std::unique_ptr<double[]> parts(in_parts ? new (std::nothrow) double[participants * 256]() : nullptr);
    if (parts == nullptr) return count_columns(u, 1, nx, ny, counts);
    for_each_share(nx, shares, [&](long, long first, long last, long p) {
        count_columns(u, first + 1, last, ny, parts.get() + p * 256);
    });
    for (long p = 0; p < participants; ++p)
        for (int bin = 0; bin < 256; ++bin) counts[bin] += parts[p * 256 + bin];
}

}  // namespace

void hist_equal(image_matrix<double> u, long nx, long ny, grey_table table) {
    double counts[256] = {};
    count_image(u, nx, ny, counts);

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
