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

// The raster goes out in strips of whole rows, each with one write. A strip
// is filled one column at a time, so every column block is read in one run
// per strip instead of one value per row; the strip itself (at most
// 256 KiB) stays in cache while it is filled.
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

    static_assert(sizeof(unsigned char) == 1);
    unsigned char strip[1 << 18];
    const long rows_per_strip = nx > 0 ? std::min<long>(ny, static_cast<long>(sizeof strip) / nx) : ny;
    if (rows_per_strip >= 1) {
        for (long j0 = 1; j0 <= ny && written; j0 += rows_per_strip) {
            const long rows = std::min(rows_per_strip, ny - j0 + 1);
            for (long i = 1; i <= nx; ++i) {
                const T* column = u[i] + j0;
                // The runs lie in different blocks, so the hardware cannot
                // guess the next one: ask for the run a few columns ahead.
                if (i + 4 <= nx)
                    for (long r = 0; r < rows; r += 64 / static_cast<long>(sizeof(T))) __builtin_prefetch(u[i + 4] + j0 + r);
                unsigned char* to = strip + (i - 1);
                for (long r = 0; r < rows; ++r) to[r * nx] = Policy::to_byte(column[r]);
            }
            written = out.write_all(strip, static_cast<std::size_t>(rows * nx));
        }
    } else {  // rows wider than the strip buffer: each row in pieces
        for (long j = 1; j <= ny && written; ++j)
            for (long i = 1; i <= nx && written;) {
                const long piece = std::min<long>(nx - i + 1, sizeof strip);
                for (long k = 0; k < piece; ++k) strip[k] = Policy::to_byte(u[i + k][j]);
                written = out.write_all(strip, static_cast<std::size_t>(piece));
                i += piece;
            }
    }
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
