// The pixels where a propagation starts, gathered into a queue in the order
// of the image (column by column, each from the top) on any number of
// threads: each share counts its own, the queue is obtained once on the
// calling thread for all of them, and each share then writes its own at its
// place. The workers make no storage request.
#pragma once

#include <vector>

#include "pixel_queue.hpp"
#include "shared_work.hpp"

namespace grey {

// queue = every pixel (i, j) for which seed(i, j) holds; seed must not
// change with the thread that asks.
template <typename Seed>
void gather_seeds(long nx, long ny, Seed seed, pixel_queue* queue) {
    const long shares = shares_for(nx, 2 * ny);
    std::vector<std::uint64_t> starts(static_cast<std::size_t>(shares) + 1, 0);
    for_each_share(nx, shares, [&](long k, long first, long last, long) {
        std::uint64_t count = 0;
        for (long i = first + 1; i <= last; ++i)
            for (long j = 1; j <= ny; ++j) count += seed(i, j) ? 1 : 0;
        starts[static_cast<std::size_t>(k) + 1] = count;
    });
    for (long k = 0; k < shares; ++k) starts[static_cast<std::size_t>(k) + 1] += starts[static_cast<std::size_t>(k)];
    const std::uint64_t total = starts[static_cast<std::size_t>(shares)];
    queue->start(ny, static_cast<long>(total));
    for_each_share(nx, shares, [&](long k, long first, long last, long) {
        std::uint64_t at = starts[static_cast<std::size_t>(k)];
        for (long i = first + 1; i <= last; ++i)
            for (long j = 1; j <= ny; ++j)
                if (seed(i, j)) queue->ring[at++] = queue->word(i, j);
    });
    queue->tail = total;
}

}  // namespace grey
