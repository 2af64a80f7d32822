#include "output_target.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_reasons.hpp"

namespace grey {

namespace {

// The longest chain of links followed, as the kernel does.
constexpr int most_links = 40;

// Digits only, and a value that fits an int; -1 otherwise.
int descriptor_number(const char* digits) {
    if (*digits == '\0') return -1;
    long value = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = 10 * value + (*c - '0');
        if (value > INT_MAX) return -1;
    }
    return static_cast<int>(value);
}

// The descriptor a name stands for, or -1 for an ordinary name.
int descriptor_named(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        std::size_t length = std::strlen(prefix);
        if (path.compare(0, length, prefix) == 0) return descriptor_number(path.c_str() + length);
    }
    return -1;
}

bool refuse(std::string* why, const char* what) {
    *why = system_reason(what);
    return false;
}

}  // namespace

std::string directory_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool find_output_target(const std::string& name, output_target* target, std::string* why) {
    std::string path = name;
    for (int links = 0; links <= most_links; ++links) {
        int descriptor = descriptor_named(path);
        if (descriptor >= 0) {
            if (::fcntl(descriptor, F_GETFL) < 0) return refuse(why, "cannot write");
            target->way = output_way::descriptor;
            target->descriptor = descriptor;
            return true;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) return refuse(why, "cannot create");
            target->way = output_way::file;  // a new file, perhaps at the end of a link
            target->path = path;
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            std::string text(PATH_MAX, '\0');
            ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
            if (length < 0) return refuse(why, "cannot resolve");
            text.resize(static_cast<std::size_t>(length));
            path = !text.empty() && text.front() == '/' ? text : directory_of(path) + "/" + text;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            *why = "it is a directory";
            return false;
        }
        target->path = path;
        if (!S_ISREG(info.st_mode)) {
            target->way = output_way::device;
            return true;
        }
        // Writing over a file needs the right to write it, as the shell's ">"
        // would, although the rename itself only needs the directory.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return refuse(why, "cannot open for writing");
        target->way = output_way::file;
        target->exists = true;
        target->existing = info;
        return true;
    }
    errno = ELOOP;
    return refuse(why, "cannot create");
}

}  // namespace grey
