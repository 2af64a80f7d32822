#include "safe_output/output_target.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "safe_output/file_reasons.hpp"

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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool on_proc(int directory) {
    struct statfs info {};
    return ::fstatfs(directory, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Whether an open directory is one that lists this process's descriptors:
// the process's own, or that of any of its threads, which all share one
// table of descriptors (the workers that share the pixels among them). It
// is compared while open, so the kernel cannot have given its entry a new
// inode in between.
bool is_own_descriptor_directory(int directory) {
    // Such a listing lives only on /proc: an ordinary directory is told
    // apart with one call, not the walk of the threads below.
    if (!on_proc(directory)) return false;
    struct stat opened {}, own {};
    if (::fstat(directory, &opened) != 0) return false;
    for (const char* listing : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (::stat(listing, &own) == 0 && same_file(opened, own)) return true;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (const dirent* task = ::readdir(tasks)) {
        const int task_number = descriptor_number(task->d_name);
        if (task_number < 0) continue;  // "." and ".."
        // Built without storage of its own, so that nothing can throw while
        // the listing is open.
        char listing[64];
        std::snprintf(listing, sizeof listing, "/proc/self/task/%d/fd", task_number);
        if (::stat(listing, &own) == 0 && same_file(opened, own)) {
            found = true;
            break;
        }
    }
    ::closedir(tasks);
    return found;
}

bool refuse(std::string* why, const char* what) {
    *why = system_reason(what);
    return false;
}

// Closes a directory descriptor without touching errno.
void close_keeping_errno(int fd) {
    int error = errno;
    ::close(fd);
    errno = error;
}

}  // namespace

std::string directory_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool find_output_target(const std::string& name, output_target* target, std::string* why) {
    std::string path = name;   // as the messages show it
    std::string lookup = name; // from `base`
    int base = AT_FDCWD;       // where the last link was found
    for (int links = 0; links <= most_links; ++links) {
        // The kernel walks everything up to the last slash; the last step is
        // taken here, so that a link there is seen before it is followed.
        std::size_t slash = lookup.find_last_of('/');
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : lookup.substr(0, slash);
        std::string entry = slash == std::string::npos ? lookup : lookup.substr(slash + 1);
        if (entry.empty()) entry.push_back('.');  // "name/" is the directory itself, or nothing
        int directory = ::openat(base, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (base != AT_FDCWD) close_keeping_errno(base);
        if (directory < 0) return refuse(why, "cannot create");

        if (is_own_descriptor_directory(directory)) {
            int descriptor = descriptor_number(entry.c_str());
            if (descriptor >= 0) {
                ::close(directory);
                if (::fcntl(descriptor, F_GETFL) < 0) return refuse(why, "cannot write");
                target->way = output_way::descriptor;
                target->descriptor = descriptor;
                return true;
            }
        }
        struct stat info {};
        if (::fstatat(directory, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                close_keeping_errno(directory);
                return refuse(why, "cannot create");
            }
            target->way = output_way::file;  // a new file, perhaps at the end of a link
            target->directory = directory;
            target->entry = entry;
            target->path = path;
            return true;
        }
        if (S_ISLNK(info.st_mode) && on_proc(directory)) {
            // A link of /proc that is no descriptor of this process: another
            // process's descriptor, its exe, cwd or ns/... The kernel
            // follows it to the object it stands for, which the shell's ">"
            // opens; its text ("held.pgm (deleted)", "pipe:[123]",
            // "net:[4026531840]") is only a description and is never
            // followed, since it may name no file or another one.
            struct stat behind {};
            if (::fstatat(directory, entry.c_str(), &behind, 0) != 0) {
                close_keeping_errno(directory);
                return refuse(why, "cannot create");
            }
            if (S_ISDIR(behind.st_mode)) {
                ::close(directory);
                *why = "it is a directory";
                return false;
            }
            if (::faccessat(directory, entry.c_str(), W_OK, AT_EACCESS) != 0) {
                close_keeping_errno(directory);
                return refuse(why, "cannot open for writing");
            }
            target->way = output_way::device;
            target->directory = directory;
            target->entry = entry;
            target->path = path;
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            std::string text(PATH_MAX, '\0');
            ssize_t length = ::readlinkat(directory, entry.c_str(), text.data(), text.size());
            if (length == -1) {
                close_keeping_errno(directory);
                return refuse(why, "cannot resolve");
            }
            text.resize(static_cast<std::size_t>(length));
            path = !text.empty() && text.front() == '/' ? text : directory_of(path) + "/" + text;
            lookup = text;
            base = directory;  // a relative link goes on from the directory that holds it
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            ::close(directory);
            *why = "it is a directory";
            return false;
        }
        target->directory = directory;
        target->entry = entry;
        target->path = path;
        if (!S_ISREG(info.st_mode)) {
            target->way = output_way::device;
            return true;
        }
        // Writing over a file needs the right to write it, as the shell's ">"
        // would, although the rename itself only needs the directory.
        if (::faccessat(directory, entry.c_str(), W_OK, AT_EACCESS) != 0) {
            close_keeping_errno(directory);
            target->directory = -1;
            return refuse(why, "cannot open for writing");
        }
        target->way = output_way::file;
        target->exists = true;
        target->existing = info;
        return true;
    }
    if (base != AT_FDCWD) ::close(base);
    errno = ELOOP;
    return refuse(why, "cannot create");
}

}  // namespace grey
