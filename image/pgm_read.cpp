#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "image/byte_policy.hpp"
#include "image/header_input.hpp"
#include "safe_output/file_reasons.hpp"
#include "image/matrix_residency.hpp"
#include "outlets/messages.hpp"
#include "image/pgm.hpp"
#include "outlets/progress.hpp"
#include "image/raster_transfer.hpp"
#include "image/received_bytes.hpp"
#include "outlets/run_hooks.hpp"

namespace grey {

namespace {

using namespace pgm_input;

// Where sample k of the strip at column i0, row j0, `columns` wide, lies.
std::string sample_position(long i0, long columns, long j0, long k) {
    return "row " + std::to_string(j0 + k / columns) + ", column " + std::to_string(i0 + k % columns);
}

std::string above_maximum(const std::string& where, long maximum) {
    return "the sample at " + where + " is above the maximum value " + std::to_string(maximum);
}

// The decimal samples of a plain PGM, row after row, each at most the
// maximum, with white space (and comments, as in the header) around them.
// Each strip of them goes to deliver(bytes, i0, columns, j0, rows), held as
// a binary raster holds them, one or two bytes a sample.
template <typename Deliver>
bool read_plain_raster(std::FILE* stream, long width, long height, long maximum, Deliver deliver, std::string* why) {
    const long bytes = sample_bytes(maximum);
    strip_buffer strip(width * bytes, height);
    const std::size_t samples_per_strip = strip.size / static_cast<std::size_t>(bytes);
    return for_each_strip(width, height, samples_per_strip, [&](long i0, long columns, long j0, long rows) {
        for (long k = 0; k < rows * columns; ++k) {
            auto where = [&] { return sample_position(i0, columns, j0, k); };
            int c = getc_unlocked(stream);
            for (; c == '#' || is_space(c); c = getc_unlocked(stream))
                if (c == '#')
                    while ((c = getc_unlocked(stream)) != '\n' && c != '\r' && c != EOF) {}
            if (c == EOF) {
                *why = std::ferror(stream) ? system_reason("read error") : "the plain raster ends before the sample at " + where();
                return false;
            }
            long value = 0;
            for (; is_digit(c); c = getc_unlocked(stream)) value = std::min(10 * value + (c - '0'), maximum + 1);
            if (c == '#') std::ungetc(c, stream);
            if (value > maximum) *why = above_maximum(where(), maximum);
            else if (c != EOF && c != '#' && !is_space(c)) *why = "the sample at " + where() + " is no number";
            else if (bytes == 1) {
                strip.bytes[k] = static_cast<unsigned char>(value);
                continue;
            } else {
                strip.bytes[2 * k] = static_cast<unsigned char>(value >> 8);
                strip.bytes[2 * k + 1] = static_cast<unsigned char>(value);
                continue;
            }
            return false;
        }
        deliver(strip.bytes, i0, columns, j0, rows);
        return true;
    });
}

// Where the raster's bytes come from: those already received (none from a
// regular file), from `at` on, then the stream.
struct raster_source {
    std::FILE* stream;
    received_bytes* held = nullptr;
    std::size_t at = 0;

    // Whether all n bytes came.
    bool read(unsigned char* into, std::size_t n) {
        if (held != nullptr && at < held->size()) {
            const std::size_t taken = std::min(n, held->size() - at);
            held->take(at, taken, into);
            at += taken;
            into += taken;
            n -= taken;
        }
        return n == 0 || std::fread(into, 1, n, stream) == n;
    }
};

// The samples of a binary raster: how wide they are, and where one above
// the maximum was met (empty while none was).
struct binary_samples {
    long maximum;
    long bytes;
    std::string above;

    std::size_t per_strip(const strip_buffer& strip) const { return strip.size / static_cast<std::size_t>(bytes); }
    std::size_t bytes_of(long columns, long rows) const { return static_cast<std::size_t>(rows * columns * bytes); }
    // False, with `above` set, where a sample of the strip read lies above the maximum.
    bool within(const unsigned char* strip, long i0, long columns, long j0, long rows) {
        const long k = first_sample_above(strip, rows * columns, maximum);
        if (k < 0) return true;
        above = above_maximum(sample_position(i0, columns, j0, k), maximum);
        return false;
    }
};

// The strips of a binary raster, each read with one read, then checked and
// moved into the matrix. With a spare buffer, this thread reads the next
// strip into it while the workers move the last one read, so that the
// read's time in the system is not added to the transfer's.
template <typename T>
bool read_strips(raster_source& source, long width, long height, const strip_buffer& strip,
                 const spare_strip_buffer& spare, binary_samples& samples, image_matrix<T> image) {
    return for_each_strip_through(
        width, height, samples.per_strip(strip), strip.bytes, spare.bytes, strip_direction::reading,
        [&](const strip_rectangle& r, unsigned char* bytes) { return source.read(bytes, samples.bytes_of(r.width, r.count)); },
        [&](const strip_rectangle& r, unsigned char* bytes, const meanwhile_task* meanwhile) {
            if (!samples.within(bytes, r.i0, r.width, r.j0, r.count)) return false;
            raster_to_columns(bytes, r.i0, r.width, r.j0, r.count, image, {}, meanwhile, samples.maximum);
            progress_advance(r.count * r.width);
            return true;
        });
}

// The matrix of the samples of a plain raster, received whole as bytes, one
// or two a sample as the maximum wants.
template <typename T>
image_matrix<T> matrix_of_received(received_bytes& held, long width, long height, long maximum) {
    // No huge-page preparation, which would make the whole matrix resident
    // at once: filled a strip at a time as the blocks are given back, the
    // matrix takes their place instead of coming on top of them.
    image_matrix<T> image = nullptr;
    alloc_image_matrix(&image, width, height, residency::as_written);
    const long bytes = sample_bytes(maximum);
    strip_buffer strip(width * bytes, height);
    std::size_t at = 0;
    for_each_strip(width, height, strip.size / static_cast<std::size_t>(bytes), [&](long i0, long columns, long j0,
                                                                                   long rows) {
        const auto n = static_cast<std::size_t>(rows * columns * bytes);
        held.take(at, n, strip.bytes);
        at += n;
        raster_to_columns(strip.bytes, i0, columns, j0, rows, image, {}, nullptr, maximum);
        return true;
    });
    return image;
}

// Reads the image from an input already open, at the stream's position.
template <typename T>
bool read_opened(input_file& in, image_matrix<T>* u, long* nx, long* ny, long* maxval, std::string* why) {
    input_opened(fileno(in.stream));
    struct stat info {};
    if (fstat(fileno(in.stream), &info) != 0) {
        *why = system_reason("cannot examine");
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *why = "it is a directory";
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        in.regular = true;
        // Counted from where the reading begins, which for an open
        // descriptor need not be the file's start.
        in.origin = std::max(std::ftell(in.stream), 0L);
        in.file_length = static_cast<std::size_t>(std::max<off_t>(info.st_size - in.origin, 0));
        in.longest_line = SIZE_MAX;
        if (__builtin_add_overflow(in.file_length, longest_streamed_header, &in.most_held))
            in.most_held = SIZE_MAX;
    }

    pgm_header header, other;
    bool two = false;
    if (!read_header<T>(in, &header, &other, &two, why)) return false;
    const bool begins_with_p5 = in.at(0) == 'P' && in.at(1) == '5';
    auto refuse = [&](const std::string& reason) {
        *why = header.magic == 0 ? with_format_hint(reason, begins_with_p5) : reason;
        return false;
    };
    auto short_raster = [&] {
        return refuse(std::ferror(in.stream) ? system_reason("read error") : short_raster_reason(header));
    };
    auto matrix_made = [&](image_matrix<T> image) {
        *u = image;
        *nx = header.width;
        *ny = header.height;
        *maxval = binary_maximum(header);
        return true;
    };

    // The raster of a binary file, a strip of whole rows at a time, each
    // with one read, into a new matrix.
    auto binary_raster = [&](raster_source& source, residency when) {
        const long width = header.width, height = header.height;
        image_matrix<T> image = nullptr;
        alloc_image_matrix(&image, width, height, when);
        binary_samples samples{binary_maximum(header), sample_bytes(binary_maximum(header)), {}};
        strip_buffer strip(width * samples.bytes, height);
        spare_strip_buffer spare(strip);
        progress_start("reading", width * height);
        const bool whole = read_strips(source, width, height, strip, spare, samples, image);
        progress_finish();
        if (!whole) {
            disalloc_image_matrix(image, width, height);
            return samples.above.empty() ? short_raster() : refuse(samples.above);
        }
        return matrix_made(image);
    };

    if (!in.regular) {
        // A stream may promise a raster it never sends. Its first rows are
        // received before the matrix is made: all of them, up to
        // rows_received_first, so that the pages the matrix then takes (one
        // for each column's start, one for each run of the rows in a column
        // on a page) are a small multiple of the bytes that came, whatever
        // the width. The rest is read into the matrix, and a stream that
        // ends early costs no more than what it sent. Where two readings of
        // the header disagree, the stream is received from the earlier start
        // to one byte past the later end, so that its length tells which is
        // meant, if any. The bytes the header's readings took past the start
        // come first.
        if (!two && !maximum_fault(header).empty()) return refuse(maximum_fault(header));
        received_bytes held;
        if (header.magic == '2') {
            if (in.length > header.raster_start) return refuse("cannot go back to the start of the raster");
            const bool read = read_plain_raster(
                in.stream, header.width, header.height, header.maximum,
                [&](const unsigned char* bytes, long, long columns, long, long rows) {
                    held.append(bytes, static_cast<std::size_t>(rows * columns * sample_bytes(header.maximum)));
                },
                why);
            if (!read) return false;
            return matrix_made(matrix_of_received<T>(held, header.width, header.height, header.maximum));
        }
        constexpr long rows_received_first = 1024;
        std::size_t from = header.raster_start;
        std::size_t want = static_cast<std::size_t>(header.width) *
                           static_cast<std::size_t>(std::min(header.height, rows_received_first)) *
                           static_cast<std::size_t>(sample_bytes(binary_maximum(header)));
        if (two) {
            from = std::min(header.raster_start, other.raster_start);
            want = std::max(raster_end(header), raster_end(other)) + 1 - from;
        }
        if (in.length > from) held.append(reinterpret_cast<const unsigned char*>(in.text) + from, in.length - from);
        std::free(in.text);  // the header is read; the raster may need the storage
        in.text = nullptr;
        in.length = in.capacity = 0;
        const bool whole = held.read_until(in.stream, want);
        if (std::ferror(in.stream)) return short_raster();
        if (two) {
            if (!choose_by_length(header, other, from + held.size(), !whole, &header, why)) return refuse(*why);
            if (!maximum_fault(header).empty()) return refuse(maximum_fault(header));
        } else if (!whole) {
            return short_raster();
        }
        // Without the huge-page preparation, which would make the whole
        // matrix resident at once.
        raster_source source{in.stream, &held, header.raster_start - from};
        return binary_raster(source, residency::as_written);
    }

    // A regular file tells its length: it decides between two readings, and
    // a header that promises more pixels than the file holds is refused
    // before any storage is requested. A plain raster takes at least a digit
    // and a white-space byte a sample, less the white space after the last.
    const std::size_t length = in.file_length;
    if (two && !choose_by_length(header, other, length, true, &header, why)) return refuse(*why);
    if (std::fseek(in.stream, in.origin + static_cast<long>(header.raster_start), SEEK_SET) != 0)
        return refuse(system_reason("cannot go to the start of the raster"));
    const std::size_t after_header = length - std::min(length, header.raster_start);
    if (!maximum_fault(header).empty()) return refuse(maximum_fault(header));
    if (header.magic != '2' && after_header < raster_bytes(header)) return refuse(short_raster_reason(header));
    if (header.magic == '2' && (after_header + 1) / 2 < raster_samples(header))
        return refuse("the plain raster is shorter than width x height samples");
    std::free(in.text);  // the header is read; the raster may need the storage
    in.text = nullptr;
    in.length = in.capacity = 0;

    if (header.magic != '2') {
        raster_source source{in.stream};
        return binary_raster(source, residency::at_once);
    }
    const long width = header.width, height = header.height;
    image_matrix<T> image = nullptr;
    alloc_image_matrix(&image, width, height, residency::at_once);
    const bool read = read_plain_raster(
        in.stream, width, height, header.maximum,
        [&](const unsigned char* bytes, long i0, long columns, long j0, long rows) {
            raster_to_columns(bytes, i0, columns, j0, rows, image, {}, nullptr, header.maximum);
        },
        why);
    if (!read) {
        disalloc_image_matrix(image, width, height);
        return false;
    }
    return matrix_made(image);
}

}  // namespace

template <typename T>
bool read_pgm(const std::string& name, image_matrix<T>* u, long* nx, long* ny, long* maxval, std::string* why) try {
    input_file in;
    in.name = &name;
    in.stream = std::fopen(name.c_str(), "rb");
    if (in.stream == nullptr) {
        *why = system_reason("cannot open");
        return false;
    }
    return read_opened(in, u, nx, ny, maxval, why);
} catch (const std::bad_alloc&) {
    fail_for_storage_of_file("reading", name);
}

template <typename T>
bool read_pgm_descriptor(int descriptor, const std::string& name, image_matrix<T>* u, long* nx, long* ny,
                         long* maxval, std::string* why) try {
    input_file in;
    in.name = &name;
    // A copy of the descriptor shares its position, so the stream goes on
    // from where the descriptor stands, and closing the stream leaves the
    // descriptor itself open. It is numbered above the standard three, so
    // that a closed standard output is never given to it.
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (copy < 0 || (in.stream = ::fdopen(copy, "rb")) == nullptr) {
        const int error = errno;
        if (copy >= 0) ::close(copy);
        errno = error;
        *why = system_reason("cannot open");
        return false;
    }
    return read_opened(in, u, nx, ny, maxval, why);
} catch (const std::bad_alloc&) {
    fail_for_storage_of_file("reading", name);
}

template bool read_pgm<float>(const std::string&, image_matrix<float>*, long*, long*, long*, std::string*);
template bool read_pgm<double>(const std::string&, image_matrix<double>*, long*, long*, long*, std::string*);
template bool read_pgm_descriptor<float>(int, const std::string&, image_matrix<float>*, long*, long*, long*,
                                         std::string*);
template bool read_pgm_descriptor<double>(int, const std::string&, image_matrix<double>*, long*, long*, long*,
                                          std::string*);
template bool read_pgm<std::uint16_t>(const std::string&, image_matrix<std::uint16_t>*, long*, long*, long*,
                                      std::string*);
template bool read_pgm_descriptor<std::uint16_t>(int, const std::string&, image_matrix<std::uint16_t>*, long*, long*,
                                                 long*, std::string*);

}  // namespace grey
