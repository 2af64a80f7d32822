// The pixels where a propagation starts, gathered into a queue in the order
// of the image (column by column, each from the top) on any number of
// threads: each share counts its own, the queue is obtained once on the
// calling thread for all of them, and each share then writes its own at its
// place. The workers make no storage request.
#pragma once

#include <vector>

#include "morphology/pixel_queue.hpp"
#include "threads/shared_work.hpp"

namespace grey {

// queue = every pixel (i, j) that column_seeds(i, emit) names by calling
// emit(j), in order down the column; it must name the same pixels whichever
// thread asks, and twice in a row.
template <typename ColumnSeeds>
void gather_seeds(long nx, long ny, ColumnSeeds column_seeds, pixel_queue* queue) {
    const long shares = shares_for(nx, 2 * ny);
    std::vector<std::uint64_t> starts(static_cast<std::size_t>(shares) + 1, 0);
    for_each_share(nx, shares, [&](long k, long first, long last, long) {
        std::uint64_t count = 0;
        for (long i = first + 1; i <= last; ++i) column_seeds(i, [&](long) { ++count; });
        starts[static_cast<std::size_t>(k) + 1] = count;
    });
    for (long k = 0; k < shares; ++k) starts[static_cast<std::size_t>(k) + 1] += starts[static_cast<std::size_t>(k)];
    const std::uint64_t total = starts[static_cast<std::size_t>(shares)];
    queue->start(ny, static_cast<long>(total));
    for_each_share(nx, shares, [&](long k, long first, long last, long) {
        std::uint64_t at = starts[static_cast<std::size_t>(k)];
        for (long i = first + 1; i <= last; ++i)
            column_seeds(i, [&](long j) { queue->ring[at++] = queue->word(i, j); });
    });
    queue->tail = total;
}

}  // namespace grey
