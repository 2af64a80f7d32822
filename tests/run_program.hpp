// Runs a built program the way a user at a pipe would: the answers go to its
// standard input, everything it says is captured, and limits can be set in
// the child before it starts. Or the way a user at a terminal would: keys
// typed into a pseudo-terminal, each once the program has asked for them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace test {

struct run_options {
    std::string answers;                        // written to standard input, then closed
    std::string directory;                      // working directory of the child, if set
    std::optional<rlim_t> address_space_limit;  // RLIMIT_AS in bytes
    std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE in bytes; SIGXFSZ is then ignored
    std::string environment;                    // one extra NAME=value for the child, if set
    bool obey_permissions = false;              // even as root, the child cannot override file permissions
    std::string output_file;                    // if set, standard output is appended to this file, not captured
    std::optional<uid_t> user;                  // as root: the child runs as this user and the group of that number,
    std::vector<gid_t> extra_groups;            // and in these groups besides
};

struct run_result {
    std::string output;  // everything written to standard output
    int exit_status = -1;
    int signal = 0;  // the signal that ended the child, 0 if it exited
    long peak_resident_kib = 0;  // the most memory the child held resident at once
};

inline run_result run_program(const std::string& program, const run_options& options = {}) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[0]);
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        // As from a shell: the test itself ignores SIGPIPE (below), and an
        // ignored signal would stay ignored across the exec.
        signal(SIGPIPE, SIG_DFL);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        if (!options.output_file.empty()) {
            int log = open(options.output_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            if (log < 0 || dup2(log, 1) < 0) _exit(126);
            close(log);
        }
        if (options.address_space_limit) {
            rlimit limit{*options.address_space_limit, *options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size_limit) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{*options.file_size_limit, *options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.obey_permissions) {
            // Root keeps its uid (and so owns what the test made) but loses,
            // across the exec, the capabilities that bypass permission bits.
            // Without root these calls fail, and there is nothing to give up.
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        if (options.user) {
            if (setgroups(options.extra_groups.size(), options.extra_groups.data()) != 0 || setgid(*options.user) != 0 ||
                setuid(*options.user) != 0)
                _exit(126);
        }
        if (!options.environment.empty()) putenv(const_cast<char*>(options.environment.c_str()));
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    // A child that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const char* data = options.answers.data();
    std::size_t left = options.answers.size();
    // The answers are small and the pipe holds 64 KiB, so writing them all
    // before reading cannot deadlock.
    while (left > 0) {
        ssize_t n = write(to_child[1], data, left);
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    close(to_child[1]);
    run_result result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(from_child[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    close(from_child[0]);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.peak_resident_kib = usage.ru_maxrss;
    return result;
}

// Keys typed at the terminal once the program has said `after` (counted from
// where the previous step's text ended); Enter is "\r", as a terminal sends it.
struct keystrokes {
    std::string after;
    std::string keys;
};

struct terminal_options {
    std::vector<keystrokes> typing;
    std::string directory;            // working directory of the child, if set
    bool output_to_terminal = true;   // false: only standard input is the terminal, the output goes to a pipe
    std::string home;                 // HOME of the child, if set
};

struct terminal_result {
    std::string output;  // what came out: the screen (echo and editing included), or the pipe
    int exit_status = -1;
    int signal = 0;
    bool stalled = false;  // the program stopped short of what a step waited for
};

// Runs `program` on a pseudo-terminal of 80 x 24 (TERM=xterm). A program that
// says nothing for 10 s while a step waits is killed and reported as
// stalled, so that a wrong dialogue fails the test instead of hanging it.
inline terminal_result run_at_terminal(const std::string& program, const terminal_options& options) {
    int output_pipe[2] = {-1, -1};
    if (!options.output_to_terminal && pipe(output_pipe) != 0) std::abort();
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) std::abort();
    if (pid == 0) {
        if (!options.output_to_terminal) {
            dup2(output_pipe[1], 1);
            close(output_pipe[0]);
            close(output_pipe[1]);
        }
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm", 1);
        if (!options.home.empty()) setenv("HOME", options.home.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!options.output_to_terminal) close(output_pipe[1]);
    const int watched = options.output_to_terminal ? terminal : output_pipe[0];

    terminal_result result;
    std::string screen;
    bool terminal_open = true, pipe_open = !options.output_to_terminal;
    // Reads whatever is ready within `timeout_ms`; false when nothing more can come.
    auto drain = [&](int timeout_ms) {
        pollfd fds[2];
        nfds_t count = 0;
        if (terminal_open) fds[count++] = {terminal, POLLIN, 0};
        if (pipe_open) fds[count++] = {output_pipe[0], POLLIN, 0};
        if (count == 0) return false;
        if (poll(fds, count, timeout_ms) <= 0) return false;
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            std::string& into = fds[k].fd == watched ? result.output : screen;
            if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
            else if (fds[k].fd == terminal) terminal_open = false;  // EIO once the program has gone
            else pipe_open = false;
        }
        return true;
    };
    std::size_t seen = 0;
    for (const keystrokes& step : options.typing) {
        std::size_t found;
        while ((found = result.output.find(step.after, seen)) == std::string::npos) {
            if (!drain(10000)) {
                result.stalled = true;
                kill(pid, SIGKILL);
                break;
            }
        }
        if (result.stalled) break;
        seen = found + step.after.size();
        if (write(terminal, step.keys.data(), step.keys.size()) != static_cast<ssize_t>(step.keys.size())) std::abort();
    }
    while (drain(10000)) {
    }
    if (terminal_open || pipe_open) {
        result.stalled = true;
        kill(pid, SIGKILL);
    }
    close(terminal);
    if (output_pipe[0] >= 0) close(output_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Whether the tests run under AddressSanitizer, which reserves far more
// address space than any limit a test could set.
constexpr bool under_address_sanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

}  // namespace test
