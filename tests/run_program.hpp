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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_files.hpp"

namespace test {

// The program's path, then its arguments, as execv wants them.
inline std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

struct run_options {
    std::vector<std::string> arguments;         // on the command line, after the program's name
    std::string answers;                        // written to standard input, then closed
    bool answers_through_socket = false;        // standard input is a socket, not a pipe
    std::string input_file;                     // if set, standard input is this file, opened at
    off_t input_offset = 0;                     // this offset, and the answers go nowhere
    std::string directory;                      // working directory of the child, if set
    std::optional<rlim_t> address_space_limit;  // RLIMIT_AS in bytes
    std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE in bytes
    std::vector<int> ignored_signals;           // the child starts with these ignored, as under nohup
    std::string environment;                    // one extra NAME=value for the child, if set
    bool obey_permissions = false;              // even as root, the child cannot override file permissions
    std::string output_file;                    // if set, standard output is appended to this file, not captured
    std::optional<uid_t> user;                  // as root: the child runs as this user and the group of that number,
    std::vector<gid_t> extra_groups;            // and in these groups besides
    std::vector<int> dropped_capabilities;      // as root: the child runs without these
    // If set, the answers, made once the child's process number is known.
    std::function<std::string(pid_t child)> answers_for;
    // If set: once the child has stopped itself (SIGSTOP), this runs, and then
    // the child is sent the signal it returns (SIGCONT to go on).
    std::function<int()> while_stopped;
    bool capture_errors = false;                // standard error into run_result::errors, not the test's own
    std::string errors_file;                    // if set, standard error is appended to this file
    std::vector<int> closed_descriptors;        // the child starts with these closed
};

struct run_result {
    std::string output;  // everything written to standard output
    std::string errors;  // everything written to standard error, where captured
    int exit_status = -1;
    int signal = 0;  // the signal that ended the child, 0 if it exited
    pid_t pid = -1;
    bool stopped = false;  // the child stopped itself, and while_stopped ran
    long peak_resident_kib = 0;  // the most memory the child held resident at once
};

inline run_result run_program(const std::string& program, const run_options& options = {}) {
    int to_child[2], from_child[2];
    if (options.answers_through_socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, to_child) != 0 : pipe(to_child) != 0)
        std::abort();
    if (pipe(from_child) != 0) std::abort();
    // Standard error goes to a file, read once the child has ended, so that
    // neither pipe can fill while the other is read.
    std::FILE* errors = options.capture_errors ? std::tmpfile() : nullptr;
    std::vector<char*> argv = argument_vector(program, options.arguments);
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        if (errors != nullptr) dup2(fileno(errors), 2);
        close(to_child[0]);
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        // As from a shell: the test itself ignores SIGPIPE (below), and an
        // ignored signal would stay ignored across the exec.
        signal(SIGPIPE, SIG_DFL);
        for (int s : options.ignored_signals) signal(s, SIG_IGN);
        // A signal that ends the child must not leave a core file in the
        // directory whose listing the test checks.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        if (!options.output_file.empty()) {
            int log = open(options.output_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            if (log < 0 || dup2(log, 1) < 0) _exit(126);
            close(log);
        }
        if (!options.errors_file.empty()) {
            int log = open(options.errors_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            if (log < 0 || dup2(log, 2) < 0) _exit(126);
            close(log);
        }
        if (!options.input_file.empty()) {
            int in = open(options.input_file.c_str(), O_RDONLY);
            if (in < 0 || lseek(in, options.input_offset, SEEK_SET) != options.input_offset || dup2(in, 0) < 0) _exit(126);
            close(in);
        }
        if (options.address_space_limit) {
            rlimit limit{*options.address_space_limit, *options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        // No run here writes a file near 1 GiB; one that runs away (its
        // standard error, an image that never ends) is cut off there instead
        // of filling the disk.
        const rlim_t file_size = options.file_size_limit ? *options.file_size_limit : rlim_t{1} << 30;
        rlimit file_limit{file_size, file_size};
        setrlimit(RLIMIT_FSIZE, &file_limit);
        if (options.obey_permissions) {
            // Root keeps its uid (and so owns what the test made) but loses,
            // across the exec, the capabilities that bypass permission bits.
            // Without root these calls fail, and there is nothing to give up.
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        for (int capability : options.dropped_capabilities) prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
        if (options.user) {
            if (setgroups(options.extra_groups.size(), options.extra_groups.data()) != 0 || setgid(*options.user) != 0 ||
                setuid(*options.user) != 0)
                _exit(126);
        }
        if (!options.environment.empty()) putenv(const_cast<char*>(options.environment.c_str()));
        for (int fd : options.closed_descriptors) close(fd);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    // A child that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const std::string answers = options.answers_for ? options.answers_for(pid) : options.answers;
    const char* data = answers.data();
    std::size_t left = answers.size();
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
    result.pid = pid;
    int status = 0;
    if (options.while_stopped) {
        // What the child says before it stops is small enough for the pipe.
        if (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
            result.stopped = true;
            int next = options.while_stopped();
            kill(pid, next);
            if (next != SIGCONT) kill(pid, SIGCONT);
        }
    }
    char buffer[4096];
    ssize_t n;
    // Far more than any run here says: a program that runs away (a menu
    // printed over and over) is ended here before it takes the memory.
    constexpr std::size_t most_output = std::size_t{256} << 20;
    while ((n = read(from_child[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        if (result.output.size() > most_output) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(from_child[0]);
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.peak_resident_kib = usage.ru_maxrss;
    if (errors != nullptr) {
        std::rewind(errors);
        for (int c; (c = std::fgetc(errors)) != EOF;) result.errors.push_back(static_cast<char>(c));
        std::fclose(errors);
    }
    return result;
}

// Keys typed at the terminal once the program has said `after` (counted from
// where the previous step's text ended); Enter is "\r", as a terminal sends it.
struct keystrokes {
    std::string after;
    std::string keys;
};

struct terminal_options {
    std::vector<std::string> arguments;  // on the command line, after the program's name
    std::vector<keystrokes> typing;
    std::string directory;            // working directory of the child, if set
    bool output_to_terminal = true;   // false: standard output goes to a pipe; standard input and error stay the terminal
    std::string home;                 // HOME of the child, if set
    std::string locale;               // LC_ALL of the child, if set
    std::string environment;          // one extra NAME=value for the child, if set
    // If set, sent to the program once the last step's text has come and the
    // terminal has left canonical mode (an editor reads a key at a time), or
    // after 5 s: an editor may draw its prompt before it sets the modes.
    int signal_at_end = 0;
    // If set, each step's keys are typed only once the terminal has left
    // canonical mode, or after 5 s: an editor draws its prompt before it sets
    // the modes, and keys that come before are taken by the terminal's own
    // line editing. A loaded machine widens that gap.
    bool keys_in_raw_mode = false;
};

struct terminal_result {
    std::string output;  // what came out: the screen (echo and editing included), or the pipe
    std::string screen;  // with the output to a pipe: what the terminal received meanwhile
    int exit_status = -1;
    int signal = 0;
    bool stalled = false;  // the program stopped short of what a step waited for
    termios modes_at_signal {};  // the terminal's modes as signal_at_end was sent,
    termios modes_after {};      // and once the program had gone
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
    std::vector<char*> argv = argument_vector(program, options.arguments);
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
        if (!options.locale.empty()) setenv("LC_ALL", options.locale.c_str(), 1);
        if (!options.environment.empty()) putenv(const_cast<char*>(options.environment.c_str()));
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (!options.output_to_terminal) close(output_pipe[1]);
    const int watched = options.output_to_terminal ? terminal : output_pipe[0];

    terminal_result result;
    std::string& screen = result.screen;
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
        if (options.keys_in_raw_mode) {
            for (int wait = 0; wait < 500; ++wait) {
                termios modes{};
                tcgetattr(terminal, &modes);
                if ((modes.c_lflag & ICANON) == 0) break;
                drain(10);
            }
        }
        if (write(terminal, step.keys.data(), step.keys.size()) != static_cast<ssize_t>(step.keys.size())) std::abort();
    }
    if (options.signal_at_end != 0 && !result.stalled) {
        // The pair shares one set of modes, so the master reads the program's.
        for (int wait = 0; wait < 500; ++wait) {
            tcgetattr(terminal, &result.modes_at_signal);
            if ((result.modes_at_signal.c_lflag & ICANON) == 0) break;
            drain(10);
        }
        kill(pid, options.signal_at_end);
    }
    while (drain(10000)) {
    }
    if (terminal_open || pipe_open) {
        result.stalled = true;
        kill(pid, SIGKILL);
    }
    tcgetattr(terminal, &result.modes_after);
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
