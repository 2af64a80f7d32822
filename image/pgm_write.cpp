#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_policy.hpp"
#include "pgm.hpp"
#include "raster_transfer.hpp"

namespace grey {

namespace {

std::string system_reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Hands bytes to the kernel, taking partial writes and interruptions in turn.
struct output_stream {
    int fd;
    int error = 0;

    bool write_all(const unsigned char* p, std::size_t length) {
        while (length > 0) {
            ssize_t n = ::write(fd, p, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                return false;
            }
            p += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
};

// The header in one write, then the raster a strip of whole rows at a time.
template <typename T, typename Policy>
bool write_image(int fd, const std::vector<std::string>& comments, image_matrix<T> u, long nx, long ny,
                 std::string* why) {
    output_stream out{fd};
    std::string header = "P5 \n";
    for (const std::string& line : comments) header += line;
    char sizes[64];
    int length = std::snprintf(sizes, sizeof sizes, "%ld %ld \n255\n", nx, ny);
    header.append(sizes, static_cast<std::size_t>(length));
    bool written = out.write_all(reinterpret_cast<const unsigned char*>(header.data()), header.size());

    unsigned char* strip = strip_buffer();
    written = written && for_each_strip(nx, ny, [&](long i0, long columns, long j0, long rows) {
        columns_to_raster<T, Policy>(u, i0, columns, j0, rows, strip);
        return out.write_all(strip, static_cast<std::size_t>(rows * columns));
    });
    if (!written) {
        errno = out.error;
        *why = system_reason("cannot write");
        return false;
    }
    return true;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Devices, FIFOs and dangling links are written straight through.
template <typename T, typename Policy>
bool write_directly(const std::string& name, const std::vector<std::string>& comments, image_matrix<T> u,
                    long nx, long ny, std::string* why) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = system_reason("cannot create");
        return false;
    }
    bool written = write_image<T, Policy>(fd, comments, u, nx, ny, why);
    if (::close(fd) != 0 && written) {
        *why = system_reason("cannot write");
        written = false;
    }
    return written;
}

// A regular file, or a new one: write everything to a temporary file in the
// same directory, then rename it over the target, so that the old contents
// stay whole until the new ones are complete.
template <typename T, typename Policy>
bool write_by_replacing(const std::string& target, const struct stat* existing,
                        const std::vector<std::string>& comments, image_matrix<T> u, long nx, long ny,
                        std::string* why) {
    std::string temporary = directory_of(target) + "/.pgm-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = system_reason("cannot create");
        return false;
    }
    if (existing != nullptr) {
        (void)!fchown(fd, existing->st_uid, existing->st_gid);  // best effort: only root may
        ::fchmod(fd, existing->st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    bool written = write_image<T, Policy>(fd, comments, u, nx, ny, why);
    if (::close(fd) != 0 && written) {
        *why = system_reason("cannot write");
        written = false;
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        *why = system_reason("cannot replace");
        written = false;
    }
    if (!written) ::unlink(temporary.c_str());
    return written;
}

}  // namespace

template <typename T, typename Policy>
bool write_pgm(const std::string& name, const std::vector<std::string>& comments, image_matrix<T> u, long nx,
               long ny, std::string* why) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            *why = system_reason("cannot create");
            return false;
        }
        struct stat link {};
        if (::lstat(name.c_str(), &link) == 0) {  // a link to nothing yet: create its target
            return write_directly<T, Policy>(name, comments, u, nx, ny, why);
        }
        return write_by_replacing<T, Policy>(name, nullptr, comments, u, nx, ny, why);
    }
    if (S_ISDIR(info.st_mode)) {
        *why = "it is a directory";
        return false;
    }
    if (!S_ISREG(info.st_mode)) return write_directly<T, Policy>(name, comments, u, nx, ny, why);

    // Replace the file a link points to, not the link itself.
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
        *why = system_reason("cannot resolve");
        return false;
    }
    std::string target(resolved);
    std::free(resolved);
    return write_by_replacing<T, Policy>(target, &info, comments, u, nx, ny, why);
}

template bool write_pgm<float, clamping_conversion>(const std::string&, const std::vector<std::string>&,
                                                    image_matrix<float>, long, long, std::string*);
template bool write_pgm<double, wrapping_conversion>(const std::string&, const std::vector<std::string>&,
                                                     image_matrix<double>, long, long, std::string*);

}  // namespace grey
