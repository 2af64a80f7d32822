// System calls of the safe output that fail on request, for the variants of
// gorsel and tavin whose output meets a disk that loses data or a directory
// that already holds the temporary name. These definitions take the place of
// the C library's for the program's own calls; they are linked into these
// variants alone, and only they read the environment.
//
// FAILING_CALLS="fsync K": call number K of fsync (counting from 1) fails
// with EIO, the others reach the kernel.
// FAILING_CALLS="close K": call number K of close after the first fsync
// fails with EIO once the descriptor is closed, as on a file system that
// reports lost data only then.
// FAILING_CALLS="getrandom N [B]": the first N calls of getrandom give bytes
// of B only (0 unless given), so that every temporary name chosen from them
// is the same; the later ones give the kernel's random bytes.
// FAILING_CALLS="listxattr N [E]": the first N calls of flistxattr that give
// it room for the names fail with errno E, ERANGE unless given (as when the
// list grew since its size was asked); the calls that ask for the size reach
// the kernel. FAILING_CALLS="getxattr N [E]": the same for the values of
// fgetxattr. FAILING_CALLS="readlinkat N E": the first N calls of
// readlinkat fail with errno E, as when a link is replaced by a file
// between its lookup and its reading. FAILING_CALLS="dlopen N": the first N
// calls of dlopen find no library, as where libedit is not installed;
// "dlopen N 1": they find the C library instead, which has none of its
// functions, as where another library took its name.
#include <dlfcn.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class failing { none, fsync, close, getrandom, listxattr, getxattr, readlinkat, dlopen };

struct setting {
    failing call = failing::none;
    long number = 0;
    unsigned char byte = 0;  // what getrandom gives
    int error = ERANGE;      // how flistxattr fails
};

setting read_setting() {
    setting s;
    const char* text = std::getenv("FAILING_CALLS");
    if (text == nullptr) return s;
    const char* digits = std::strchr(text, ' ');
    if (digits == nullptr) return s;
    const std::string name(text, digits);
    s.call = name == "fsync"   ? failing::fsync
             : name == "close" ? failing::close
             : name == "getrandom" ? failing::getrandom
             : name == "listxattr" ? failing::listxattr
             : name == "getxattr"  ? failing::getxattr
             : name == "readlinkat" ? failing::readlinkat
             : name == "dlopen" ? failing::dlopen
                                   : failing::none;
    char* end = nullptr;
    s.number = std::strtol(digits + 1, &end, 10);
    const long last = std::strtol(end, nullptr, 10);
    s.byte = static_cast<unsigned char>(last);
    if (last != 0) s.error = static_cast<int>(last);
    return s;
}

const setting& the_setting() {
    static const setting s = read_setting();
    return s;
}

long fsyncs = 0;  // made so far, whether they failed or not

}  // namespace

extern "C" int fsync(int fd) {
    static long calls = 0;
    ++fsyncs;
    if (the_setting().call == failing::fsync && ++calls == the_setting().number) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int close(int fd) {
    static long calls = 0;
    // The next close in line, so that a sanitizer's own bookkeeping of
    // descriptors still sees every one closed.
    static const auto next_close = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    const int closed = next_close(fd);
    if (the_setting().call == failing::close && fsyncs > 0 && ++calls == the_setting().number) {
        errno = EIO;
        return -1;
    }
    return closed;
}

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    static long calls = 0;
    if (the_setting().call == failing::getrandom && calls++ < the_setting().number) {
        std::memset(buffer, the_setting().byte, length);
        return static_cast<ssize_t>(length);
    }
    return ::syscall(SYS_getrandom, buffer, length, flags);
}

extern "C" ssize_t flistxattr(int fd, char* list, size_t size) noexcept {
    static long calls = 0;
    if (the_setting().call == failing::listxattr && size > 0 && calls++ < the_setting().number) {
        errno = the_setting().error;
        return -1;
    }
    return ::syscall(SYS_flistxattr, fd, list, size);
}

extern "C" ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) noexcept {
    static long calls = 0;
    if (the_setting().call == failing::getxattr && size > 0 && calls++ < the_setting().number) {
        errno = the_setting().error;
        return -1;
    }
    return ::syscall(SYS_fgetxattr, fd, name, value, size);
}

extern "C" ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) noexcept {
    static long calls = 0;
    if (the_setting().call == failing::readlinkat && calls++ < the_setting().number) {
        errno = the_setting().error;
        return -1;
    }
    return ::syscall(SYS_readlinkat, dirfd, path, buffer, size);
}

extern "C" void* dlopen(const char* file, int mode) noexcept {
    static long calls = 0;
    static const auto next_dlopen = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
    if (the_setting().call == failing::dlopen && calls++ < the_setting().number)
        return the_setting().byte == 1 ? next_dlopen("libc.so.6", mode) : nullptr;
    return next_dlopen(file, mode);
}
