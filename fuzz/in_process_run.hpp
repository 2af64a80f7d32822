// What the fuzz targets that run a whole program in-process share: the end
// of a run comes back as an exception instead of ending the process, and
// every block of the storage routines is counted, so that a block given
// back twice or never is found, and what a run left is freed after it.
#pragma once

#include <vector>

namespace fuzz {

// Thrown by end_run with the status the run would have exited with.
struct run_ended {
    int status;
};

// Blocks handed out by the storage routines and not yet given back.
std::vector<void*>& live_blocks();

}  // namespace fuzz
