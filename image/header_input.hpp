// The header of an input image and the bytes it is read from, shared by the
// readers of each header layout (header_tokens.cpp, header_lines.cpp,
// header_pam.cpp), the choice between them (header_choice.cpp) and the
// raster readers (pgm_read.cpp). Nothing here is seen outside the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "outlets/messages.hpp"

namespace grey::pgm_input {

// A line of a regular file is bounded by the file, so it is read whole,
// however long. A device or a pipe may never send a line feed (/dev/zero):
// from those, a header line is held up to this length and no further, far
// beyond any header line a writer makes.
constexpr std::size_t longest_streamed_line = std::size_t{1} << 20;

// And the whole header from those is held up to this length, comment lines
// and all, so that an endless stream of comment lines is refused instead of
// filling the memory. A regular file's header is held up to the file's
// length and this much more, should the file grow while it is read.
constexpr std::size_t longest_streamed_header = std::size_t{4} << 20;

// Owns the open input stream and every header byte read from it so far. The
// header is held whole because a binary one is read twice: by netpbm's token
// grammar and a field a line. Both read by position, so neither consumes
// what the other needs; from a stream, the bytes they took past the raster's
// start are raster.
struct input_file {
    std::FILE* stream = nullptr;
    const std::string* name = nullptr;
    char* text = nullptr;
    std::size_t length = 0, capacity = 0;
    std::size_t line_start = 0;  // where the line being read began
    std::size_t longest_line = longest_streamed_line;
    std::size_t most_held = longest_streamed_header;
    bool regular = false;  // a regular file, whose length was known when it was opened
    std::size_t file_length = 0;  // that length, from `origin` on
    long origin = 0;              // where in the file the reading began
    bool line_too_long = false, header_too_long = false;

    ~input_file() {
        std::free(text);
        if (stream != nullptr) std::fclose(stream);
    }

    // The header byte at pos, read from the stream as far as it takes. EOF
    // at the end of the file, on a read error, and from the first byte that
    // would make a line longer than longest_line (line feed included), with
    // the stream then neither at its end nor in error; the same from the
    // first byte past most_held. A header the storage cannot hold ends the
    // run as exhausted storage does.
    int at(std::size_t pos) {
        while (pos >= length) {
            if (line_too_long || header_too_long) return EOF;
            if (length - line_start == longest_line) {
                line_too_long = true;
                return EOF;
            }
            if (length == most_held) {
                header_too_long = true;
                return EOF;
            }
            const int c = std::getc(stream);
            if (c == EOF) return EOF;
            if (length == capacity) grow();
            text[length++] = static_cast<char>(c);
            if (c == '\n') line_start = length;
        }
        return static_cast<unsigned char>(text[pos]);
    }

    void grow() {
        std::size_t larger = capacity == 0 ? 128 : 2 * capacity;
        char* bigger = static_cast<char*>(std::realloc(text, larger));
        if (bigger == nullptr) {
            std::free(text);
            text = nullptr;
            fail_for_storage_of_file("a header line of", *name);
        }
        text = bigger;
        capacity = larger;
    }
};

// White space as the C library's isspace has it in the "C" locale.
inline bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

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

template <typename T>
bool sizes_hold(long width, long height, std::string* why) {
    if (width < 1 || height < 1) *why = "the width or the height is below 1";
    else if (!storage_fits<T>(width, height)) *why = "the image is too large to hold";
    else return true;
    return false;
}

// What a header says, however it was laid out.
struct pgm_header {
    char magic = 0;       // '2', '5' or '7': plain, binary, PAM; 0 for a file of no known magic number
    long width = 0, height = 0;
    long maximum = -1;    // -1 where it was not given as a number
    std::size_t raster_start = 0;  // bytes from the start of the file
};

inline constexpr const char* sizes_not_integers = "the size line does not begin with two integers";

// Why the header ended before it was read: a read error, a reading limit or
// the end of the file.
std::string header_end_reason(const input_file& in);
// `reason`, with the hint that a file not beginning with "P5" is no binary PGM.
std::string with_format_hint(const std::string& reason, bool begins_with_p5);
// The numbers and lines of a header, read by position (header_input.cpp).
bool scan_number(input_file& in, std::size_t* pos, long* value);
void skip_blanks_on_the_line(input_file& in, std::size_t* pos);
std::size_t end_of_line(input_file& in, std::size_t pos);

// What a header's numbers make of its raster (header_input.cpp).
long binary_maximum(const pgm_header& h);
std::size_t raster_samples(const pgm_header& h);
std::size_t raster_bytes(const pgm_header& h);
std::size_t raster_end(const pgm_header& h);
const char* short_raster_reason(const pgm_header& h);
std::string maximum_too_large(long maximum);
std::string maximum_fault(const pgm_header& h);

// "what; convert it to 8-bit grey first, for example with: command".
std::string conversion_hint(const char* what, const char* command);

// The readers of each layout: true with *h filled, or false with *why.
template <typename T>
bool by_grammar(input_file& in, pgm_header* h, std::string* why);
template <typename T>
bool by_tokens(input_file& in, pgm_header* h, std::string* why);
template <typename T>
bool by_lines(input_file& in, pgm_header* h, std::string* why);
template <typename T>
bool by_pam_lines(input_file& in, pgm_header* h, std::string* why);

// The reading a header gets, and between two that disagree the one the
// length of the file tells (header_choice.cpp).
template <typename T>
bool read_header(input_file& in, pgm_header* h, pgm_header* other, bool* two, std::string* why);
bool choose_by_length(const pgm_header& a, const pgm_header& b, std::size_t length, bool length_known,
                      pgm_header* chosen, std::string* why);

}  // namespace grey::pgm_input
