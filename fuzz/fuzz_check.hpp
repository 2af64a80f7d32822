// What both fuzz targets share: how a broken promise is reported, and where
// their scratch files live.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A new scratch directory named after `prefix`, removed with its files when
// the fuzzer ends normally (libFuzzer's time and run limits end through exit).
inline std::string scratch_directory_for_this_run(const char* prefix) {
    struct removed_at_exit {
        std::string path;
        ~removed_at_exit() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    std::string pattern = scratch_parent() + "/" + prefix + "-XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
    static removed_at_exit directory{pattern};
    return directory.path;
}

}  // namespace fuzz
