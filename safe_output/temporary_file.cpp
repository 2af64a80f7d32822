#include "safe_output/temporary_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "safe_output/ending_signals.hpp"
#include "safe_output/file_reasons.hpp"

namespace grey {

namespace {

// Set before the file exists, so that a signal handler needs nothing but
// unlinkat to remove it.
int temporary_directory = -1;
char temporary_name[] = ".pgm-XXXXXX";
volatile sig_atomic_t temporary_exists = 0;

// What each signal did before its handler was set; whether it was set.
struct sigaction previous_actions[NSIG];
bool caught[NSIG];

extern "C" void remove_temporary_and_end(int signal_number) {
    if (temporary_exists != 0) ::unlinkat(temporary_directory, temporary_name, 0);
    end_by_default_action(signal_number);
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
    for (int s = 1; s < NSIG; ++s) {
        caught[s] = false;
        // One call sets the handler and gives back what was there, so that a
        // named output costs one call a signal here, not two. Numbers that
        // are no signal here (those the C library keeps for itself) fail and
        // are left alone.
        if (!ends_the_program(s) || ::sigaction(s, &action, &previous_actions[s]) != 0) continue;
        // A signal the run was started to ignore (nohup, a background job)
        // stays ignored: its old action goes back at once. The ending signals
        // are held back all the while (create_temporary_file), so none meets
        // the handler, and ignoring one again discards it if it came.
        if (previous_actions[s].sa_handler == SIG_IGN) {
            ::sigaction(s, &previous_actions[s], nullptr);
            continue;
        }
        caught[s] = true;
    }
}

void release_ending_signals() {
    for (int s = 1; s < NSIG; ++s)
        if (caught[s]) ::sigaction(s, &previous_actions[s], nullptr);
}

// Six letters or digits from the kernel's random numbers, or from the clock
// and the process number where those cannot be had.
void choose_temporary_name() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) * 2654435761UL ^ static_cast<unsigned long>(::getpid());
        for (unsigned char& r : random) {
            r = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
        }
    }
    for (std::size_t k = 0; k < sizeof random; ++k) temporary_name[5 + k] = letters[random[k] % (sizeof letters - 1)];
}

// After the rename the new file is in place whatever happens here; a
// directory this user may not read, or a file system that cannot sync one,
// only loses the durability of the name.
void sync_directory() {
    int fd = ::openat(temporary_directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

void remove_temporary_file() {
    signals_held held;
    ::unlinkat(temporary_directory, temporary_name, 0);
    temporary_exists = 0;
    release_ending_signals();
}

}  // namespace

bool create_temporary_file(int directory, mode_t mode, int* fd) {
    signals_held held;
    temporary_directory = directory;
    catch_ending_signals();
    for (int attempt = 0; attempt < 100; ++attempt) {
        choose_temporary_name();
        *fd = ::openat(directory, temporary_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (*fd >= 0) {
            temporary_exists = 1;
            return true;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    release_ending_signals();
    errno = error;
    return false;
}

// The owner, where this user may give it, and the group of the file being
// replaced; then its attributes, once the change of owner can no longer
// clear one (a file capability); last its permission bits, since both a
// change of owner and an access control list change them. The bits are
// checked, not assumed: the kernel drops a set-group-ID bit it will not
// grant without saying so.
bool take_over_identity(int fd, const struct stat* existing, const std::vector<extended_attribute>& attributes,
                        identity_failure* failure) {
    if (existing == nullptr) return true;
    if (::fchown(fd, existing->st_uid, existing->st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), existing->st_gid) != 0) {
        *failure = identity_failure{identity_part::group, existing->st_gid, nullptr, errno};
        return false;
    }
    const char* failed = nullptr;
    if (!give_extended_attributes(fd, attributes, &failed)) {
        *failure = identity_failure{identity_part::attribute, 0, failed, errno};
        return false;
    }
    const mode_t mode = existing->st_mode & 07777;
    struct stat now {};
    int error = 0;
    if (::fchmod(fd, mode) != 0 || ::fstat(fd, &now) != 0) error = errno;
    else if ((now.st_mode & 07777) != mode) error = EPERM;
    if (error != 0) {
        *failure = identity_failure{identity_part::mode, mode, nullptr, error};
        return false;
    }
    return true;
}

std::string identity_reason(const identity_failure& failure) {
    char what[64];
    switch (failure.what) {
        case identity_part::group:
            std::snprintf(what, sizeof what, "the group %lu", failure.value);
            break;
        case identity_part::mode:
            std::snprintf(what, sizeof what, "the mode %04lo", failure.value);
            break;
        default:
            return "cannot carry the attribute " + std::string(failure.attribute) + " over to the new file: " +
                   std::strerror(failure.error);
    }
    return "cannot give the new file " + std::string(what) + ": " + std::strerror(failure.error);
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
        if (::renameat(temporary_directory, temporary_name, temporary_directory, target.c_str()) == 0) {
            temporary_exists = 0;
            release_ending_signals();
            sync_directory();
            return true;
        }
        failed = "cannot replace";
        error = errno;
    }
    remove_temporary_file();
    errno = error;
    *why = system_reason(failed);
    return false;
}

void discard_temporary_file(int fd) {
    int error = errno;
    ::close(fd);
    remove_temporary_file();
    errno = error;
}

}  // namespace grey
