/*
 * Supplies the storage and end-of-run hooks for in-process runs, listing each block obtained so
 * that the caller can free what an exception left behind.
 */
#include "fuzz/in_process_run.hpp"

#include <algorithm>
#include <cstdlib>

#include "fuzz/fuzz_check.hpp"
#include "outlets/run_hooks.hpp"

namespace fuzz {

std::vector<void*>& live_blocks() {
    static std::vector<void*> blocks = [] {
        std::vector<void*> v;
        v.reserve(4096);
        return v;
    }();
    return blocks;
}

}  // namespace fuzz

namespace grey {

void* storage_request(const char* /*routine*/, std::size_t bytes) {
    void* block = std::malloc(bytes);
    if (block != nullptr) fuzz::live_blocks().push_back(block);
    return block;
}

// The list is searched before anything is freed, so an unknown block aborts; null does too, since
// storage_request never records it.
void storage_release(void* block) {
    std::vector<void*>& blocks = fuzz::live_blocks();
    auto found = std::find(blocks.begin(), blocks.end(), block);
    fuzz::require(found != blocks.end(), "a block given back twice or never obtained");
    blocks.erase(found);
    std::free(block);
}

void end_run(int status) { throw fuzz::run_ended{status}; }

}  // namespace grey
