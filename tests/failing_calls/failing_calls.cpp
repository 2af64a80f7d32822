// System calls of the safe output that fail on request, for the variants of
// gorsel and tavin whose output meets a disk that loses data or a directory
// that already holds the temporary name. These definitions take the place of
// the C library's for the program's own calls; they are linked into these
// variants alone, and only they read the environment.
//
// FAILING_CALLS="fsync K": call number K of fsync (counting from 1) fails
// with EIO, the others reach the kernel.
// FAILING_CALLS="getrandom N": the first N calls of getrandom give bytes of
// 0 only, so that every temporary name chosen from them is the same; the
// later ones give the kernel's random bytes.
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct setting {
    bool fsync = false;  // otherwise getrandom
    long number = 0;
};

setting read_setting() {
    setting s;
    const char* text = std::getenv("FAILING_CALLS");
    if (text == nullptr) return s;
    const char* digits = std::strchr(text, ' ');
    if (digits == nullptr) return s;
    s.fsync = std::strncmp(text, "fsync ", 6) == 0;
    s.number = std::strtol(digits + 1, nullptr, 10);
    return s;
}

const setting& the_setting() {
    static const setting s = read_setting();
    return s;
}

}  // namespace

extern "C" int fsync(int fd) {
    static long calls = 0;
    if (the_setting().fsync && ++calls == the_setting().number) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    static long calls = 0;
    if (!the_setting().fsync && calls++ < the_setting().number) {
        std::memset(buffer, 0, length);
        return static_cast<ssize_t>(length);
    }
    return ::syscall(SYS_getrandom, buffer, length, flags);
}
