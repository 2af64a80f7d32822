// What both fuzz targets share: how a broken promise is reported, and where
// their scratch files live.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A new scratch directory named after `prefix` for every call, all of them
// removed with their files when the fuzzer ends normally (libFuzzer's time
// and run limits end through exit).
inline std::string scratch_directory_for_this_run(const char* prefix) {
    struct removed_at_exit {
        std::vector<std::string> paths;
        ~removed_at_exit() {
            std::error_code ignored;
            for (const std::string& path : paths) std::filesystem::remove_all(path, ignored);
        }
    };
    static removed_at_exit directories;
    std::string pattern = scratch_parent() + "/" + prefix + "-XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
    directories.paths.push_back(pattern);
    return pattern;
}

}  // namespace fuzz
