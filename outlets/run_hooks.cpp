#include "outlets/run_hooks.hpp"

#include <cstdlib>

namespace grey {

__attribute__((weak)) void* storage_request(const char* /*routine*/, std::size_t bytes) { return std::malloc(bytes); }

__attribute__((weak)) void storage_release(void* block) { std::free(block); }

__attribute__((weak)) void end_run(int status) { std::exit(status); }

__attribute__((weak)) void before_raster_write() {}

// Work shorter than this is over before a line would help.
__attribute__((weak)) double progress_quiet_seconds() { return 0.5; }

__attribute__((weak)) void input_opened(int /*fd*/) {}

}  // namespace grey
