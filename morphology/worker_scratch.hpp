// The scratch of each participant in a piece of work shared over the
// threads (threads/shared_work.hpp), for the kernels that need a table of
// their own on every thread.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#include "threads/shared_work.hpp"

namespace grey {

// Scratch for each participant of a piece of work: own[0] is the calling
// thread's, the request of one thread that the caller made first, so that
// storage runs out where it would with one thread; each worker's is plain
// heap, obtained on the calling thread by obtain_worker_scratch and given
// back when this ends.
struct worker_scratch {
    std::unique_ptr<float*[]> own;
    long participants = 0;
    ~worker_scratch() {
        for (long p = 1; p < participants; ++p) std::free(own[p]);
    }
};

// False where any of it cannot be had; what was had is given back all the same.
inline bool obtain_worker_scratch(worker_scratch& scratch, float* calling, long participants, std::size_t bytes) {
    if (refused_scratch(worker_scratch_kind)) return false;
    scratch.own.reset(new (std::nothrow) float*[static_cast<std::size_t>(participants)]());
    if (scratch.own == nullptr) return false;
    scratch.participants = participants;
    scratch.own[0] = calling;
    for (long p = 1; p < participants; ++p)
        if ((scratch.own[p] = static_cast<float*>(std::malloc(bytes))) == nullptr) return false;
    return true;
}

}  // namespace grey
