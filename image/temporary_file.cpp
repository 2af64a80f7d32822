#include "temporary_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "file_reasons.hpp"

namespace grey {

namespace {

// Prepared before the file exists, so that a signal handler needs nothing but
// unlink to remove it. No longer name can be opened anyway.
char temporary_path[PATH_MAX];
std::size_t directory_length = 0;  // of the directory part of temporary_path
volatile sig_atomic_t temporary_exists = 0;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction previous_actions[ending_signal_count];

extern "C" void remove_temporary_and_end(int signal_number) {
    if (temporary_exists != 0) ::unlink(temporary_path);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    // Blocked while this handler runs, the signal arrives again as soon as it
    // returns, and its default action ends the program.
    ::raise(signal_number);
}

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals) sigaddset(&set, s);
    return set;
}

// Holds the ending signals back while the file and the flag that says it
// exists change together.
struct signals_held {
    sigset_t before;
    signals_held() {
        sigset_t set = ending_signal_set();
        ::sigprocmask(SIG_BLOCK, &set, &before);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }
};

void catch_ending_signals() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = ending_signal_set();
    for (std::size_t k = 0; k < ending_signal_count; ++k) {
        ::sigaction(ending_signals[k], nullptr, &previous_actions[k]);
        // A signal the run was started to ignore (nohup, a background job)
        // stays ignored.
        if (previous_actions[k].sa_handler != SIG_IGN) ::sigaction(ending_signals[k], &action, nullptr);
    }
}

void release_ending_signals() {
    for (std::size_t k = 0; k < ending_signal_count; ++k) ::sigaction(ending_signals[k], &previous_actions[k], nullptr);
}

// The group, and the owner where this user may give it, of the file being
// replaced; then its permission bits, since a change of owner clears the
// set-user-ID and set-group-ID bits.
void take_over_identity(int fd, const struct stat* existing) {
    if (existing != nullptr) {
        if (::fchown(fd, existing->st_uid, existing->st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
        ::fchmod(fd, existing->st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
}

// After the rename the new file is in place whatever happens here; a file
// system that cannot sync a directory only loses the durability of the name.
// The target is in the temporary file's directory.
void sync_directory() {
    char directory[PATH_MAX];
    std::memcpy(directory, temporary_path, directory_length);
    directory[directory_length] = '\0';
    int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

bool create_temporary_file(const std::string& directory, const struct stat* existing, int* fd) {
    static const char pattern[] = "/.pgm-XXXXXX";
    if (directory.size() + sizeof pattern > sizeof temporary_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(temporary_path, directory.data(), directory.size());
    std::memcpy(temporary_path + directory.size(), pattern, sizeof pattern);
    directory_length = directory.size();

    signals_held held;
    catch_ending_signals();
    *fd = ::mkostemp(temporary_path, O_CLOEXEC);
    if (*fd < 0) {
        int error = errno;
        release_ending_signals();
        errno = error;
        return false;
    }
    temporary_exists = 1;
    take_over_identity(*fd, existing);
    return true;
}

bool commit_temporary_file(int fd, const std::string& target, std::string* why) {
    const char* failed = nullptr;
    int error = 0;
    if (::fsync(fd) != 0) {
        failed = "cannot write";
        error = errno;
    }
    if (::close(fd) != 0 && failed == nullptr) {
        failed = "cannot write";
        error = errno;
    }
    if (failed == nullptr) {
        signals_held held;
        if (::rename(temporary_path, target.c_str()) == 0) {
            temporary_exists = 0;
            release_ending_signals();
            sync_directory();
            return true;
        }
        failed = "cannot replace";
        error = errno;
    }
    {
        signals_held held;
        ::unlink(temporary_path);
        temporary_exists = 0;
        release_ending_signals();
    }
    errno = error;
    *why = system_reason(failed);
    return false;
}

void discard_temporary_file(int fd) {
    int error = errno;
    signals_held held;
    ::close(fd);
    ::unlink(temporary_path);
    temporary_exists = 0;
    release_ending_signals();
    errno = error;
}

}  // namespace grey
