// What both fuzz targets share: how a broken promise is reported, and where
// their scratch files live.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Names it on standard error and aborts, so that libFuzzer keeps the input.
inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

// Every input writes and renames files: in memory (/dev/shm) that costs a
// fraction of what a disk does.
inline std::string scratch_parent() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

}  // namespace fuzz
