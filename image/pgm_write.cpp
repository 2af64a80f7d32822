#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "image/byte_policy.hpp"
#include "safe_output/file_attributes.hpp"
#include "safe_output/file_reasons.hpp"
#include "outlets/messages.hpp"
#include "safe_output/output_target.hpp"
#include "image/pgm.hpp"
#include "outlets/progress.hpp"
#include "image/raster_transfer.hpp"
#include "outlets/run_hooks.hpp"
#include "safe_output/temporary_file.hpp"

namespace grey {

namespace {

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

// A reader that has gone away (a closed pipe) is a failure to write like any
// other, reported by EPIPE, not a silent end of the program; so is a file
// that would grow past the user's file-size limit, reported by EFBIG ("File
// too large") instead of SIGXFSZ. After a failure both signals stay ignored:
// the line that reports it may go to that same pipe or file (/dev/stdout),
// and the run must still end with its own status.
struct write_failures_reported {
    static constexpr int signals[] = {SIGPIPE, SIGXFSZ};
    struct sigaction before[std::size(signals)] {};
    bool written = false;
    write_failures_reported() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (std::size_t k = 0; k < std::size(signals); ++k) ::sigaction(signals[k], &ignore, &before[k]);
    }
    ~write_failures_reported() {
        if (written)
            for (std::size_t k = 0; k < std::size(signals); ++k) ::sigaction(signals[k], &before[k], nullptr);
    }
};

// The directory of a device or file, closed once the image is written.
struct directory_closed {
    int fd;
    ~directory_closed() {
        if (fd >= 0) ::close(fd);
    }
};

std::string header_of(const std::vector<std::string>& comments, long nx, long ny, long maxval) {
    std::string header = "P5 \n";
    for (const std::string& line : comments) header += line;
    char sizes[96];
    int length = std::snprintf(sizes, sizeof sizes, "%ld %ld \n%ld\n", nx, ny, maxval);
    header.append(sizes, static_cast<std::size_t>(length));
    return header;
}

// The samples the strips hold: their maximum and how many bytes each takes.
struct sample_form {
    long maxval;
    long bytes;

    std::size_t per_strip(const strip_buffer& strip) const { return strip.size / static_cast<std::size_t>(bytes); }
};

// The strips of the raster, each filled from the matrix, then written. With
// a spare buffer, this thread writes one strip while the workers fill the
// next into the other buffer, so that the write's time in the system is not
// added to the transfer's. Each write comes after its own
// before_raster_write and progress step, on this thread.
template <typename T, typename Policy>
bool write_strips(output_stream& out, image_matrix<T> u, long nx, long ny, sample_form form,
                  const strip_buffer& strip, const spare_strip_buffer& spare) {
    return for_each_strip_through(
        nx, ny, form.per_strip(strip), strip.bytes, spare.bytes, strip_direction::writing,
        [&](const strip_rectangle& r, unsigned char* bytes) {
            before_raster_write();
            progress_advance(r.count * r.width);
            return out.write_all(bytes, static_cast<std::size_t>(r.count * r.width * form.bytes));
        },
        [&](const strip_rectangle& r, unsigned char* bytes, const meanwhile_task* meanwhile) {
            columns_to_raster<T, Policy>(u, r.i0, r.width, r.j0, r.count, bytes, {}, meanwhile, form.maxval);
            return true;
        });
}

// The header in one write, then the raster a strip of whole rows at a time
// through `strip` (and `spare`, where it holds a buffer), obtained before.
// Allocates nothing, so that it may run while a temporary file exists; 0 on
// success, otherwise the errno of the write that failed.
template <typename T, typename Policy>
int write_image(int fd, const std::string& header, image_matrix<T> u, long nx, long ny, long maxval,
                const strip_buffer& strip, const spare_strip_buffer& spare) {
    output_stream out{fd};
    const sample_form form{maxval, sample_bytes(maxval)};
    bool written = out.write_all(reinterpret_cast<const unsigned char*>(header.data()), header.size());
    progress_start("writing", nx * ny);
    written = written && write_strips<T, Policy>(out, u, nx, ny, form, strip, spare);
    progress_finish();
    return written ? 0 : out.error;
}

bool refuse(std::string* why, int error, const char* what) {
    errno = error;
    *why = system_reason(what);
    return false;
}

// A terminal would take the raster for escape sequences: no image goes there,
// whatever name or descriptor reaches it.
bool refuse_a_terminal(int fd, std::string* why) {
    if (::isatty(fd) != 1) return false;
    *why = "it is a terminal, and an image is not written to a terminal";
    return true;
}

// An open descriptor is written at its position, after what the dialogue has
// printed so far, so that both keep their order when they share a file.
template <typename T, typename Policy>
bool write_to_descriptor(int fd, const std::string& header, image_matrix<T> u, long nx, long ny, long maxval,
                         const strip_buffer& strip, const spare_strip_buffer& spare, std::string* why) {
    if (refuse_a_terminal(fd, why)) return false;
    std::fflush(stdout);
    int error = write_image<T, Policy>(fd, header, u, nx, ny, maxval, strip, spare);
    return error == 0 || refuse(why, error, "cannot write");
}

// Devices and FIFOs hold no old contents to lose. A regular file reached
// here is one another process holds open (its descriptor link), which may
// have no name to put a temporary file beside; it is emptied first, as the
// shell's ">" empties it.
template <typename T, typename Policy>
bool write_to_device(const output_target& target, const std::string& header, image_matrix<T> u, long nx, long ny,
                     long maxval, const strip_buffer& strip, const spare_strip_buffer& spare, std::string* why) {
    int fd = ::openat(target.directory, target.entry.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(why, errno, "cannot create");
    if (refuse_a_terminal(fd, why)) {
        ::close(fd);
        return false;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        return refuse(why, error, "cannot write");
    }
    int error = write_image<T, Policy>(fd, header, u, nx, ny, maxval, strip, spare);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error == 0 || refuse(why, error, "cannot write");
}

// The temporary file, discarded when it is left without being committed,
// also by an exception: nothing on the way from its creation to its commit
// may leave it behind.
struct temporary_kept {
    int fd = -1;
    ~temporary_kept() {
        if (fd >= 0) discard_temporary_file(fd);
    }
    void discard() {
        discard_temporary_file(fd);
        fd = -1;
    }
};

// A regular file, new or old, takes its name only when it is complete, so
// that the old contents stay whole until then and a failure leaves nothing.
// A new file is created as open(O_CREAT, 0666) creates one, so that the
// umask or the directory's default ACL gives it its permissions; who may
// open the temporary file is then who may open the finished one. A file
// that replaces another is created for this user alone until it has the old
// one's owner, group, attributes and mode. Its attributes are read first,
// and every message is put together only once the temporary file is gone,
// since nothing may be allocated while it exists.
template <typename T, typename Policy>
bool write_by_replacing(const output_target& target, const std::string& header, image_matrix<T> u, long nx,
                        long ny, long maxval, const strip_buffer& strip, const spare_strip_buffer& spare,
                        std::string* why) {
    std::vector<extended_attribute> attributes;
    if (target.exists && !read_extended_attributes(target.directory, target.entry, &attributes))
        return refuse(why, errno, "cannot read its extended attributes");
    temporary_kept temporary;
    if (!create_temporary_file(target.directory, target.exists ? 0600 : 0666, &temporary.fd)) {
        // An existing file could have been opened in place by the shell's
        // ">", so say that it is the temporary file that cannot be made.
        if (!target.exists) return refuse(why, errno, "cannot create");
        int error = errno;
        *why = "cannot create a temporary file in \"" + directory_of(target.path) + "\": " + std::strerror(error);
        return false;
    }
    identity_failure failure;
    if (!take_over_identity(temporary.fd, target.exists ? &target.existing : nullptr, attributes, &failure)) {
        temporary.discard();
        *why = identity_reason(failure);
        return false;
    }
    int error = write_image<T, Policy>(temporary.fd, header, u, nx, ny, maxval, strip, spare);
    if (error != 0) {
        temporary.discard();
        return refuse(why, error, "cannot write");
    }
    const int fd = std::exchange(temporary.fd, -1);
    return commit_temporary_file(fd, target.entry, why);
}

// No image is written at a maximum value it cannot have, not even a header.
bool maximum_holds(long maxval, std::string* why) {
    if (maxval >= 1 && maxval <= largest_maxval) return true;
    *why = "the maximum value " + std::to_string(maxval) + " lies outside 1 ... " + std::to_string(largest_maxval);
    return false;
}

// What both entry points do first: the maximum checked, then the header and
// the strip buffers made before anything is opened, then write(header,
// strip, spare), whose answer they give. Storage exhausted on the way ends
// the run, naming the file.
template <typename Write>
bool with_header_and_buffers(const std::string& name, const std::vector<std::string>& comments, long nx, long ny,
                             long maxval, std::string* why, Write write) {
    if (!maximum_holds(maxval, why)) return false;
    try {
        const std::string header = header_of(comments, nx, ny, maxval);
        const strip_buffer strip(nx * sample_bytes(maxval), ny);
        const spare_strip_buffer spare(strip);
        return write(header, strip, spare);
    } catch (const std::bad_alloc&) {
        fail_for_storage_of_file("writing", name);
    }
}

}  // namespace

template <typename T, typename Policy>
bool write_pgm(const std::string& name, const std::vector<std::string>& comments, image_matrix<T> u, long nx,
               long ny, long maxval, std::string* why) {
    return with_header_and_buffers(name, comments, nx, ny, maxval, why, [&](const std::string& header,
                                                                            const strip_buffer& strip,
                                                                            const spare_strip_buffer& spare) {
        output_target target;
        if (!find_output_target(name, &target, why)) return false;
        directory_closed closed{target.directory};
        write_failures_reported reported;
        switch (target.way) {
            case output_way::descriptor:
                reported.written =
                    write_to_descriptor<T, Policy>(target.descriptor, header, u, nx, ny, maxval, strip, spare, why);
                break;
            case output_way::device:
                reported.written = write_to_device<T, Policy>(target, header, u, nx, ny, maxval, strip, spare, why);
                break;
            case output_way::file:
                reported.written = write_by_replacing<T, Policy>(target, header, u, nx, ny, maxval, strip, spare, why);
                break;
        }
        return reported.written;
    });
}

template <typename T, typename Policy>
bool write_pgm_descriptor(int descriptor, const std::string& name, const std::vector<std::string>& comments,
                          image_matrix<T> u, long nx, long ny, long maxval, std::string* why) {
    return with_header_and_buffers(name, comments, nx, ny, maxval, why, [&](const std::string& header,
                                                                            const strip_buffer& strip,
                                                                            const spare_strip_buffer& spare) {
        write_failures_reported reported;
        reported.written = write_to_descriptor<T, Policy>(descriptor, header, u, nx, ny, maxval, strip, spare, why);
        return reported.written;
    });
}

template bool write_pgm<float, clamping_conversion>(const std::string&, const std::vector<std::string>&,
                                                    image_matrix<float>, long, long, long, std::string*);
template bool write_pgm<double, wrapping_conversion>(const std::string&, const std::vector<std::string>&,
                                                     image_matrix<double>, long, long, long, std::string*);

template bool write_pgm_descriptor<float, clamping_conversion>(int, const std::string&, const std::vector<std::string>&,
                                                               image_matrix<float>, long, long, long, std::string*);
template bool write_pgm_descriptor<double, wrapping_conversion>(int, const std::string&, const std::vector<std::string>&,
                                                                image_matrix<double>, long, long, long, std::string*);
template bool write_pgm<std::uint16_t, identity_conversion>(const std::string&, const std::vector<std::string>&,
                                                            image_matrix<std::uint16_t>, long, long, long,
                                                            std::string*);
template bool write_pgm_descriptor<std::uint16_t, identity_conversion>(int, const std::string&,
                                                                       const std::vector<std::string>&,
                                                                       image_matrix<std::uint16_t>, long, long, long,
                                                                       std::string*);

}  // namespace grey
