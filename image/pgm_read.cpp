#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "file_reasons.hpp"
#include "matrix_residency.hpp"
#include "pgm.hpp"
#include "raster_transfer.hpp"

namespace grey {

namespace {

// A line of a regular file is bounded by the file, so it is read whole,
// however long. A device or a pipe may never send a line feed (/dev/zero):
// from those, a header line is held up to this length and no further, far
// beyond any header line a writer makes.
constexpr std::size_t longest_streamed_line = std::size_t{1} << 20;

// Owns the open input stream and the current header line for one read.
struct input_file {
    std::FILE* stream = nullptr;
    char* line = nullptr;
    std::size_t capacity = 0;
    std::size_t longest_line = longest_streamed_line;
    bool out_of_storage = false;  // the last line did not fit the storage there is

    ~input_file() {
        std::free(line);
        if (stream != nullptr) std::fclose(stream);
    }

    // One whole line, its line feed included, of at most longest_line
    // bytes. False at the end of the file, on a read error, for a longer
    // line, with the stream then neither at its end nor in error, and when
    // the line does not fit the storage there is, with out_of_storage set.
    bool next_line() {
        std::size_t length = 0;
        for (int c; (c = std::getc(stream)) != EOF;) {
            if (length == longest_line || (length + 2 > capacity && !grow())) return false;
            line[length++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (length == 0) return false;
        line[length] = '\0';
        return true;
    }

    bool grow() {
        std::size_t larger = capacity == 0 ? 128 : 2 * capacity;
        char* bigger = static_cast<char*>(std::realloc(line, larger));
        if (bigger == nullptr) {
            out_of_storage = true;
            return false;
        }
        line = bigger;
        capacity = larger;
        return true;
    }
};

std::string header_end_reason(std::FILE* stream) {
    if (std::ferror(stream)) return system_reason("read error");
    if (!std::feof(stream)) return "a header line is longer than " + std::to_string(longest_streamed_line) + " bytes";
    return "the file ends inside the header";
}

// The magic line is accepted as it is, but when a file fails later on and did
// not begin with "P5" the likely cause is a file of another format (a PNG, a
// JPEG, a plain-text PGM); saying so spares the user guessing from the detail.
std::string with_format_hint(const std::string& reason, bool begins_with_p5) {
    if (begins_with_p5) return reason;
    return reason + "; the file does not begin with \"P5\", so it is no binary PGM file";
}

// "%ld %ld" without its undefined behaviour: two decimal integers, white space
// before each skipped; *rest is what follows the second. A number beyond the
// range of long saturates, so it is refused below as too large or below 1.
bool scan_sizes(const char* text, long* nx, long* ny, const char** rest) {
    char* end = nullptr;
    *nx = std::strtol(text, &end, 10);
    if (end == text) return false;
    const char* after_width = end;
    *ny = std::strtol(after_width, &end, 10);
    *rest = end;
    return end != after_width;
}

bool begins_with_number(const char* text) {
    char* end = nullptr;
    (void)std::strtol(text, &end, 10);
    return end != text;
}

// A PGM file may put its header fields on one line, or the sizes and the
// maximum value on one. This reader takes them a line each, so it would take
// raster bytes for header lines: such a header is refused, saying why.
const char* const one_field_a_line =
    "; this reader wants the magic number, the sizes and the maximum value on lines of their own";

// The matrix takes nx + 2 pointers and nx + 2 columns of ny + 2 values, the
// raster nx * ny bytes: refuse sizes for which any of that does not fit.
template <typename T>
bool storage_fits(long nx, long ny) {
    long ncols = 0, nrows = 0, raster = 0;
    std::size_t pointer_bytes = 0, column_bytes = 0, all_columns = 0;
    return !__builtin_add_overflow(nx, 2L, &ncols) && !__builtin_add_overflow(ny, 2L, &nrows) &&
           !__builtin_mul_overflow(nx, ny, &raster) &&
           !__builtin_mul_overflow(static_cast<std::size_t>(ncols), sizeof(T*), &pointer_bytes) &&
           !__builtin_mul_overflow(static_cast<std::size_t>(nrows), sizeof(T), &column_bytes) &&
           !__builtin_mul_overflow(column_bytes, static_cast<std::size_t>(ncols), &all_columns);
}

}  // namespace

template <typename T>
bool read_pgm(const std::string& name, image_matrix<T>* u, long* nx, long* ny, std::string* why) try {
    input_file in;
    in.stream = std::fopen(name.c_str(), "rb");
    if (in.stream == nullptr) {
        *why = system_reason("cannot open");
        return false;
    }
    struct stat info {};
    if (fstat(fileno(in.stream), &info) != 0) {
        *why = system_reason("cannot examine");
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *why = "it is a directory";
        return false;
    }
    if (S_ISREG(info.st_mode)) in.longest_line = SIZE_MAX;

    // A header line is held whole; when it cannot be, the run ends as it
    // does for any storage that runs out, after giving back what it held.
    auto next_line = [&] {
        if (in.next_line()) return true;
        if (in.out_of_storage) {
            std::free(in.line);
            in.line = nullptr;
            fail_for_storage_of_file("a header line of", name);
        }
        return false;
    };
    if (!next_line()) {  // the magic line
        *why = header_end_reason(in.stream);
        return false;
    }
    const bool begins_with_p5 = std::strncmp(in.line, "P5", 2) == 0;
    auto refuse = [&](const std::string& reason) {
        *why = with_format_hint(reason, begins_with_p5);
        return false;
    };
    if (begins_with_p5 && (in.line[2] == ' ' || in.line[2] == '\t') && begins_with_number(in.line + 2))
        return refuse(std::string("the sizes are on the magic line") + one_field_a_line);
    // Comment lines may come before the size line and before the maximum-value line.
    auto next_field_line = [&] {
        do {
            if (!next_line()) return false;
        } while (in.line[0] == '#');
        return true;
    };
    if (!next_field_line()) return refuse(header_end_reason(in.stream));

    long width = 0, height = 0;
    const char* after_sizes = nullptr;
    if (!scan_sizes(in.line, &width, &height, &after_sizes))
        return refuse("the size line does not begin with two integers");
    if (begins_with_number(after_sizes))
        return refuse(std::string("the maximum value is on the size line") + one_field_a_line);
    if (width < 1 || height < 1) return refuse("the width or the height is below 1");
    if (!storage_fits<T>(width, height)) return refuse("the image is too large to hold");
    if (!next_field_line()) return refuse(header_end_reason(in.stream));  // the maximum-value line, discarded

    // A regular file tells its length: a header that promises more pixels
    // than the file holds is refused before any storage is requested.
    const long raster = width * height;
    if (S_ISREG(info.st_mode)) {
        long offset = std::ftell(in.stream);
        if (offset >= 0 && info.st_size - offset < raster)
            return refuse("the raster is shorter than width x height bytes");
    }

    auto short_raster = [&] {
        return refuse(std::ferror(in.stream) ? system_reason("read error")
                                             : "the raster is shorter than width x height bytes");
    };
    // A stream may promise a raster it never sends. Its matrix is obtained
    // only once the first raster byte is there, and without the huge-page
    // preparation, which would make the whole of it resident at once: so the
    // memory taken grows with the bytes that arrive.
    const bool streamed = !S_ISREG(info.st_mode);
    if (streamed) {
        const int first = std::getc(in.stream);
        if (first == EOF) return short_raster();
        std::ungetc(first, in.stream);
    }
    image_matrix<T> image = nullptr;
    alloc_matrix(&image, width + 2, height + 2, streamed ? residency::as_written : residency::at_once);

    // The raster comes a strip of whole rows at a time, each with one read.
    strip_buffer strip(width, height);
    const bool whole = for_each_strip(width, height, strip.size, [&](long i0, long columns, long j0, long rows) {
        const auto want = static_cast<std::size_t>(rows * columns);
        if (std::fread(strip.bytes, 1, want, in.stream) < want) return false;
        raster_to_columns(strip.bytes, i0, columns, j0, rows, image);
        return true;
    });
    if (!whole) {
        disalloc_matrix(image, width + 2, height + 2);
        return short_raster();
    }

    *u = image;
    *nx = width;
    *ny = height;
    return true;
} catch (const std::bad_alloc&) {
    fail_for_storage_of_file("reading", name);
}

template bool read_pgm<float>(const std::string&, image_matrix<float>*, long*, long*, std::string*);
template bool read_pgm<double>(const std::string&, image_matrix<double>*, long*, long*, std::string*);

}  // namespace grey
