// What both fuzz targets share: how a broken promise is reported, and where
// their scratch files live.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Removes `directory` when this process ends, however it ends: a child
// waits on a pipe whose writing end only this process holds, and the kernel
// gives it the end of file when that end closes, at a normal exit as at an
// abort, a crash, libFuzzer's _Exit on a finding or a timeout, or a SIGKILL.
// The child then becomes `rm -rf`. Past fork it only makes system calls, as
// a child of a process with threads (libFuzzer's) must; it ignores the
// signals a terminal sends to the whole group, so a Ctrl-C that ends the
// fuzzer still leaves it to clean up; and it holds none of the parent's
// other descriptors, so nothing that waits on the parent's output waits on it.
inline void remove_when_this_process_ends(const std::string& directory) {
    int ends[2];
    require(::pipe2(ends, O_CLOEXEC) == 0, "cannot make the pipe of the scratch directory's remover");
    char* const command[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"), const_cast<char*>("--"),
                             const_cast<char*>(directory.c_str()), nullptr};
    const pid_t child = ::fork();
    require(child >= 0, "cannot start the scratch directory's remover");
    if (child == 0) {
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) ::signal(sig, SIG_IGN);
        const int nothing = ::open("/dev/null", O_RDWR);
        if (nothing < 0 || ::dup2(ends[0], 0) < 0 || ::dup2(nothing, 1) < 0 || ::dup2(nothing, 2) < 0) ::_exit(1);
        ::close_range(3, ~0U, 0);
        char byte;
        while (::read(0, &byte, 1) < 0 && errno == EINTR) {
        }
        ::execv("/bin/rm", command);
        ::_exit(1);
    }
    ::close(ends[0]);  // the writing end stays open, unused, until the process ends
}

// A new scratch directory named after `prefix` for every call, removed with
// its files when the process ends (tests/fuzz_scratch_removed_test.sh). Its
// name goes to standard error.
inline std::string scratch_directory_for_this_run(const char* prefix) {
    std::string pattern = scratch_parent() + "/" + prefix + "-XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
    remove_when_this_process_ends(pattern);
    std::fprintf(stderr, "scratch directory %s\n", pattern.c_str());
    return pattern;
}

}  // namespace fuzz
