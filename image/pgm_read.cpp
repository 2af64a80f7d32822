#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "image/byte_policy.hpp"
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

std::string header_end_reason(const input_file& in) {
    if (std::ferror(in.stream)) return system_reason("read error");
    const std::string bound = std::to_string(longest_streamed_header);
    if (in.header_too_long && in.regular) return "the file grew by more than " + bound + " bytes while its header was read";
    if (in.header_too_long) return "the header is longer than " + bound + " bytes";
    if (!std::feof(in.stream)) return "a header line is longer than " + std::to_string(longest_streamed_line) + " bytes";
    return "the file ends inside the header";
}

// The magic line is accepted as it is, but when a file fails later on and did
// not begin with "P5" the likely cause is a file of another format (a PNG, a
// JPEG); saying so spares the user guessing from the detail.
std::string with_format_hint(const std::string& reason, bool begins_with_p5) {
    if (begins_with_p5) return reason;
    return reason + "; the file does not begin with \"P5\", so it is no binary PGM file";
}

// A header that does not read and whose first byte cannot begin a magic
// number (a JPEG, a PNG, a text) is named for what it is, not for the detail
// where the reading gave up. Where a reading limit or a read error stopped
// the header, that limit is the truer reason.
const char* const not_pnm = "not a PNM file";

bool begins_with_no_magic_number(input_file& in) {
    if (in.line_too_long || in.header_too_long || std::ferror(in.stream)) return false;
    const int first = in.at(0);
    return first != EOF && first != 'P';
}

// White space as the C library's isspace has it in the "C" locale.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A decimal integer at *pos, with an optional sign as strtol takes it; *pos
// moves past it. A number beyond the range of long saturates, so that it is
// refused later as too large or below 1. False, *pos unchanged, when no
// digit comes.
bool scan_number(input_file& in, std::size_t* pos, long* value) {
    std::size_t p = *pos;
    const int sign = in.at(p);
    const bool negative = sign == '-';
    if (sign == '+' || sign == '-') ++p;
    if (!is_digit(in.at(p))) return false;
    long v = 0;
    for (int c; is_digit(c = in.at(p)); ++p) {
        const int digit = c - '0';
        if (negative) v = v < (LONG_MIN + digit) / 10 ? LONG_MIN : 10 * v - digit;
        else v = v > (LONG_MAX - digit) / 10 ? LONG_MAX : 10 * v + digit;
    }
    *value = v;
    *pos = p;
    return true;
}

// Skips blanks, tabs and the like from *pos, but no line feed.
void skip_blanks_on_the_line(input_file& in, std::size_t* pos) {
    for (int c; (c = in.at(*pos)) != '\n' && is_space(c);) ++*pos;
}

// The position after the line that begins at pos (after its line feed, or
// at the end of the file).
std::size_t end_of_line(input_file& in, std::size_t pos) {
    for (int c; (c = in.at(pos)) != EOF; ++pos)
        if (c == '\n') return pos + 1;
    return pos;
}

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

// The maximum a binary header reads as: one that is no number, or none
// above 0, is an 8-bit file's.
long binary_maximum(const pgm_header& h) { return h.maximum < 1 ? 255 : h.maximum; }

std::size_t raster_samples(const pgm_header& h) {
    return static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
}

// The bytes of the raster a binary header announces, one a sample up to a
// maximum of 255 and two above; the one place where the length that decides
// between two readings is reckoned.
std::size_t raster_bytes(const pgm_header& h) {
    return raster_samples(h) * static_cast<std::size_t>(sample_bytes(binary_maximum(h)));
}

// What a raster too short for a reading lacks, in the unit of its samples.
const char* short_raster_reason(const pgm_header& h) {
    return sample_bytes(binary_maximum(h)) == 1 ? "the raster is shorter than width x height bytes"
                                                : "the raster is shorter than width x height samples of two bytes";
}

std::string maximum_too_large(long maximum) {
    return "the maximum value is " + std::to_string(maximum) + ", above " + std::to_string(largest_maxval);
}

const char* const sizes_not_integers = "the size line does not begin with two integers";

// The header of a plain PGM by the grammar other tools write: after the
// magic number, the width, the height and the maximum as decimal numbers,
// separated by any white space, with comments from '#' to the end of their
// line (a line feed or a carriage return) between them; then one white-space
// byte, the samples following it. A CR LF after the maximum counts as that
// byte, so that the stream is left at the samples.
template <typename T>
bool by_grammar(input_file& in, pgm_header* h, std::string* why) {
    std::size_t pos = 2;
    // White space and comments up to the next token.
    auto skip_to_token = [&] {
        for (int c;;) {
            c = in.at(pos);
            if (c == '#') {
                while ((c = in.at(pos)) != '\n' && c != '\r' && c != EOF) ++pos;
                continue;
            }
            if (c == EOF || !is_space(c)) return;
            ++pos;
        }
    };
    // A number, and after it white space, a comment or the end of the file.
    auto number = [&](long* value) {
        if (!scan_number(in, &pos, value)) return false;
        const int next = in.at(pos);
        return next == EOF || next == '#' || is_space(next);
    };
    auto refuse = [&](const std::string& reason) {
        *why = in.at(pos) == EOF ? header_end_reason(in) : reason;
        return false;
    };
    skip_to_token();
    if (!number(&h->width)) return refuse(sizes_not_integers);
    skip_to_token();
    if (!number(&h->height)) return refuse(sizes_not_integers);
    if (!sizes_hold<T>(h->width, h->height, why)) return false;
    skip_to_token();
    if (!scan_number(in, &pos, &h->maximum)) return refuse("the maximum value is no number");
    const int after = in.at(pos);
    if (after == EOF) return refuse("");
    if (!is_space(after)) return refuse("the maximum value is no number");
    ++pos;
    if (after == '\r') {
        const int next = std::getc(in.stream);
        if (next == '\n') ++pos;
        else if (next != EOF) std::ungetc(next, in.stream);
    }
    h->raster_start = pos;
    return true;
}

// The header of a binary PGM as netpbm reads it: after the two bytes "P5",
// the width, the height and the maximum, each a run of decimal digits after
// any blanks, tabs, line feeds and carriage returns, and each ended by the
// one byte that follows its digits, whatever that byte is. A '#' there
// begins a comment, which runs up to the next line feed or carriage return
// and stands for it. The raster follows the byte that ends the maximum.
template <typename T>
bool by_tokens(input_file& in, pgm_header* h, std::string* why) {
    std::size_t pos = 2;
    auto next = [&] {
        int c = in.at(pos++);
        if (c == '#')
            do c = in.at(pos++);
            while (c != '\n' && c != '\r' && c != EOF);
        return c;
    };
    auto number = [&](long* value, const char* no_number) {
        int c = next();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = next();
        long v = 0;
        if (is_digit(c))
            for (; is_digit(c); c = next()) v = v > (LONG_MAX - (c - '0')) / 10 ? LONG_MAX : 10 * v + (c - '0');
        else if (c != EOF) {
            *why = no_number;
            return false;
        }
        if (c == EOF) {
            *why = header_end_reason(in);
            return false;
        }
        *value = v;
        return true;
    };
    if (!number(&h->width, sizes_not_integers) || !number(&h->height, sizes_not_integers)) return false;
    if (!sizes_hold<T>(h->width, h->height, why)) return false;
    if (!number(&h->maximum, "the maximum value is no number")) return false;
    h->raster_start = pos;
    return true;
}

// The header a field a line, as this reader has always taken it: any first
// line; comment lines, which begin with '#'; a size line beginning with the
// width and the height, whatever follows them; comment lines again; and the
// maximum-value line, whose number, if it begins with one, is kept to be
// checked. Where this layout refuses a header the grammar would read (all
// fields on one line), it gives no reason, so that the grammar's stands.
template <typename T>
bool by_lines(input_file& in, pgm_header* h, std::string* why) {
    std::size_t pos = 0;
    auto line_ahead = [&] {
        if (in.at(pos) != EOF) return true;
        *why = header_end_reason(in);
        return false;
    };
    auto skip_comment_lines = [&] {
        while (in.at(pos) == '#') pos = end_of_line(in, pos);
        return line_ahead();
    };
    if (!line_ahead()) return false;
    std::size_t p = 2;
    if (in.at(0) == 'P' && in.at(1) == '5' && (in.at(2) == ' ' || in.at(2) == '\t')) {
        long width = 0;
        skip_blanks_on_the_line(in, &p);
        if (scan_number(in, &p, &width)) {
            why->clear();  // the sizes on the magic line
            return false;
        }
    }
    pos = end_of_line(in, 0);
    if (!skip_comment_lines()) return false;

    p = pos;
    skip_blanks_on_the_line(in, &p);
    bool two = scan_number(in, &p, &h->width);
    skip_blanks_on_the_line(in, &p);
    two = two && scan_number(in, &p, &h->height);
    if (!two) {
        *why = sizes_not_integers;
        return false;
    }
    skip_blanks_on_the_line(in, &p);
    long maximum = 0;
    std::size_t q = p;
    if (scan_number(in, &q, &maximum)) {
        why->clear();  // the maximum on the size line
        return false;
    }
    if (!sizes_hold<T>(h->width, h->height, why)) return false;
    pos = end_of_line(in, p);
    if (!skip_comment_lines()) return false;

    p = pos;
    skip_blanks_on_the_line(in, &p);
    if (!scan_number(in, &p, &h->maximum)) h->maximum = -1;
    // In a file, a maximum-value line that leaves less than the raster after
    // it cannot be that line, so its end is looked for no further: a raster
    // without a line feed is not taken into the header whole.
    const std::size_t raster = raster_bytes(*h);
    const std::size_t latest_start = !in.regular ? SIZE_MAX : in.file_length > raster ? in.file_length - raster : 0;
    std::size_t end = pos;
    bool ended = false;
    for (int c; !ended && end < latest_start && (c = in.at(end)) != EOF; ++end) ended = c == '\n';
    if (!ended && end >= latest_start) {
        // No raster follows a maximum no sample can have, however long the file.
        *why = h->maximum > largest_maxval ? maximum_too_large(h->maximum) : short_raster_reason(*h);
        return false;
    }
    h->raster_start = end;
    // The maximum-value line, taken as far as the line bound, must have ended.
    if (in.line_too_long || in.header_too_long) {
        *why = header_end_reason(in);
        return false;
    }
    return true;
}

// What the magic number names where this reader takes no other: the netpbm
// command that makes an 8-bit grey image of it.
std::string conversion_hint(const char* what, const char* command) {
    return std::string(what) + "; convert it to 8-bit grey first, for example with: " + command;
}

// A PAM image is read where it is a grey image of one sample a pixel; the
// reason otherwise names what it is.
std::string pam_refusal(const std::string& tuple_type, long depth) {
    if (tuple_type == "GRAYSCALE" && depth == 1) return "";
    if (tuple_type == "BLACKANDWHITE") return conversion_hint("a PAM bitmap (BLACKANDWHITE)", "pamdepth 255");
    if (tuple_type == "RGB") return conversion_hint("a PAM colour image (RGB)", "ppmtopgm");
    if (tuple_type == "GRAYSCALE_ALPHA") return conversion_hint("a PAM grey image with alpha (GRAYSCALE_ALPHA)", "pamtopnm");
    if (tuple_type == "RGB_ALPHA") return conversion_hint("a PAM colour image with alpha (RGB_ALPHA)", "pamtopnm | ppmtopgm");
    return "a PAM image of tuple type \"" + tuple_type + "\" and depth " + std::to_string(depth) +
           "; this reader takes GRAYSCALE of depth 1";
}

// A PAM header: "P7", then lines of a keyword and its value, comment lines
// and empty lines, up to the line ENDHDR, after which the raster begins.
template <typename T>
bool by_pam_lines(input_file& in, pgm_header* h, std::string* why) {
    std::size_t pos = end_of_line(in, 0);
    long depth = 0;
    std::string tuple_type;
    unsigned seen = 0;
    for (;;) {
        if (in.at(pos) == EOF) {
            *why = header_end_reason(in);
            return false;
        }
        const std::size_t end = end_of_line(in, pos);
        std::size_t p = pos;
        pos = end;
        skip_blanks_on_the_line(in, &p);
        std::string keyword;  // the keywords have at most 8 letters
        for (int c; keyword.size() <= 8 && (c = in.at(p)) != EOF && !is_space(c); ++p) keyword.push_back(static_cast<char>(c));
        if (keyword.empty() || keyword[0] == '#') continue;
        if (keyword == "ENDHDR") break;
        skip_blanks_on_the_line(in, &p);
        if (keyword == "TUPLTYPE") {
            std::size_t last = end;
            while (last > p && is_space(in.at(last - 1))) --last;
            if (!tuple_type.empty()) tuple_type.push_back(' ');
            for (; p < last; ++p) tuple_type.push_back(static_cast<char>(in.at(p)));
            continue;
        }
        const char* const keywords[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
        long* const values[] = {&h->width, &h->height, &depth, &h->maximum};
        const auto k = static_cast<std::size_t>(std::find(std::begin(keywords), std::end(keywords), keyword) -
                                                std::begin(keywords));
        if (k == std::size(keywords)) {
            *why = "the PAM header has a line \"" + keyword + "\" that this reader does not know";
            return false;
        }
        if (!scan_number(in, &p, values[k])) {
            *why = "the PAM header gives " + keyword + " no number";
            return false;
        }
        seen |= 1u << k;
    }
    if (seen != 0xf) {
        *why = "the PAM header lacks one of WIDTH, HEIGHT, DEPTH and MAXVAL";
        return false;
    }
    if (!sizes_hold<T>(h->width, h->height, why)) return false;
    *why = pam_refusal(tuple_type, depth);
    h->raster_start = pos;
    return why->empty();
}

// The format that the first two bytes name when white space or a comment
// follows them: '1' to '7'; 0 for any other first line.
char magic_number(input_file& in) {
    const int digit = in.at(1), next = in.at(2);
    if (in.at(0) != 'P' || digit < '1' || digit > '7' || !(is_space(next) || next == '#')) return 0;
    return static_cast<char>(digit);
}

std::size_t raster_end(const pgm_header& h) { return h.raster_start + raster_bytes(h); }

// A maximum-value line without a number stands for 255.
bool same_reading(const pgm_header& a, const pgm_header& b) {
    return a.width == b.width && a.height == b.height && a.raster_start == b.raster_start &&
           binary_maximum(a) == binary_maximum(b);
}

// A file that begins with "P5" is read as netpbm reads it and a field a line
// (the layout of this reader's own files and of older writers'); a file with
// any other first line only a field a line. Where both read the header, and
// differently, *other is the reading a field a line, for the length of the
// file to decide (choose_by_length).
template <typename T>
bool read_binary_header(input_file& in, pgm_header* h, pgm_header* other, bool* two, std::string* why) {
    pgm_header by_line = *h;
    std::string tokens_reason;
    const bool tokens = in.at(0) == 'P' && in.at(1) == '5' && by_tokens<T>(in, h, &tokens_reason);
    const bool lines = by_lines<T>(in, &by_line, why);
    if (tokens && lines && !same_reading(*h, by_line)) {
        *other = by_line;
        *two = true;
    }
    if (tokens) return true;
    if (lines) {
        *h = by_line;
        return true;
    }
    if (why->empty()) *why = tokens_reason;
    return false;
}

// Two readings of one header that disagree: the one whose raster ends where
// the file ends is meant, or else the only one whose raster the file holds.
// `length` is the file's length where `length_known`; otherwise the file
// holds more than either raster needs, and neither is told.
bool choose_by_length(const pgm_header& a, const pgm_header& b, std::size_t length, bool length_known,
                      pgm_header* chosen, std::string* why) {
    auto fits = [&](const pgm_header& h) { return !length_known || length >= raster_end(h); };
    auto exact = [&](const pgm_header& h) { return length_known && length == raster_end(h); };
    if (fits(a) != fits(b) || exact(a) != exact(b)) {
        *chosen = fits(a) != fits(b) ? (fits(a) ? a : b) : (exact(a) ? a : b);
        return true;
    }
    if (!fits(a)) {
        *why = short_raster_reason(a);
        return false;
    }
    auto reading = [](const pgm_header& h) {
        return std::to_string(h.width) + " x " + std::to_string(h.height) + " from byte " + std::to_string(h.raster_start);
    };
    *why = "the header reads two ways, as " + reading(a) + " or as " + reading(b) +
           ", and the length of the file does not tell which";
    return false;
}

// Which reading a header gets, decided here and nowhere else. A magic number
// other than P5 decides alone: plain PGM and PAM are read by their grammars,
// bitmaps and colour refused. A binary PGM, and any other first line, is read
// by read_binary_header, which may leave two readings for the length of the
// file to decide between.
template <typename T>
bool read_header(input_file& in, pgm_header* h, pgm_header* other, bool* two, std::string* why) {
    h->magic = magic_number(in);
    switch (h->magic) {
    case '1':
    case '4':
        *why = conversion_hint(h->magic == '1' ? "a plain PBM bitmap (P1)" : "a PBM bitmap (P4)", "pamdepth 255");
        return false;
    case '3':
    case '6':
        *why = conversion_hint(h->magic == '3' ? "a plain PPM colour image (P3)" : "a PPM colour image (P6)", "ppmtopgm");
        return false;
    case '2':
        return by_grammar<T>(in, h, why);
    case '7':
        return by_pam_lines<T>(in, h, why);
    case '5':
        return read_binary_header<T>(in, h, other, two, why);
    default: {
        if (read_binary_header<T>(in, h, other, two, why)) return true;
        if (why->empty()) *why = "the size line holds a third number";
        if (begins_with_no_magic_number(in)) {
            *why = not_pnm;
            return false;
        }
        // Until the first line is read there is nothing to tell the format by.
        const bool first_line_read = in.at(0) != EOF && !(in.line_too_long && in.line_start == 0);
        if (first_line_read) *why = with_format_hint(*why, in.at(0) == 'P' && in.at(1) == '5');
        return false;
    }
    }
}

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

// One strip read, then moved into the matrix, then the next.
template <typename T>
bool read_strips(raster_source& source, long width, long height, const strip_buffer& strip, binary_samples& samples,
                 image_matrix<T> image) {
    return for_each_strip(width, height, samples.per_strip(strip), [&](long i0, long columns, long j0, long rows) {
        const std::size_t want = samples.bytes_of(columns, rows);
        if (!source.read(strip.bytes, want)) return false;
        if (!samples.within(strip.bytes, i0, columns, j0, rows)) return false;
        raster_to_columns(strip.bytes, i0, columns, j0, rows, image, {}, nullptr, samples.maximum);
        progress_advance(rows * columns);
        return true;
    });
}

// The same strips with two buffers: while the workers move one strip into
// the matrix, this thread reads the next into the other buffer, so that the
// read's time in the system is not added to the transfer's.
template <typename T>
bool read_strips_overlapped(raster_source& source, long width, long height, const strip_buffer& strip,
                            const spare_strip_buffer& spare, binary_samples& samples, image_matrix<T> image) {
    struct rectangle {
        long i0 = 0, columns = 0, j0 = 0, rows = 0;
    };
    struct next_read {
        raster_source* source;
        unsigned char* into;
        std::size_t want;
        bool whole;
    };
    unsigned char* held = strip.bytes;  // the strip read, not yet moved
    unsigned char* free_buffer = spare.bytes;
    rectangle pending;
    bool any = false;
    const auto move_pending = [&](const meanwhile_task* meanwhile) {
        raster_to_columns(held, pending.i0, pending.columns, pending.j0, pending.rows, image, {}, meanwhile,
                          samples.maximum);
        progress_advance(pending.rows * pending.columns);
    };
    const bool whole = for_each_strip(width, height, samples.per_strip(strip), [&](long i0, long columns, long j0,
                                                                                 long rows) {
        const std::size_t want = samples.bytes_of(columns, rows);
        if (!any) {
            if (!source.read(held, want)) return false;
        } else {
            next_read next{&source, free_buffer, want, false};
            const meanwhile_task read{[](void* context) {
                                          auto* n = static_cast<next_read*>(context);
                                          n->whole = n->source->read(n->into, n->want);
                                      },
                                      &next};
            move_pending(&read);
            if (!next.whole) return false;
            std::swap(held, free_buffer);
        }
        if (!samples.within(held, i0, columns, j0, rows)) return false;
        pending = rectangle{i0, columns, j0, rows};
        any = true;
        return true;
    });
    if (whole && any) move_pending(nullptr);
    return whole;
}

// What the maximum value alone refuses, or "".
std::string maximum_fault(const pgm_header& h) {
    // The grammars of plain PGM and PAM want a maximum of at least 1; a binary
    // file whose maximum is no number, or none above 0, is an 8-bit one.
    if ((h.magic == '2' || h.magic == '7') && h.maximum < 1) return "the maximum value is below 1";
    if (h.maximum > largest_maxval) return maximum_too_large(h.maximum);
    return "";
}

// The matrix of the samples of a plain raster, received whole as bytes, one
// or two a sample as the maximum wants.
template <typename T>
image_matrix<T> matrix_of_received(received_bytes& held, long width, long height, long maximum) {
    // No huge-page preparation, which would make the whole matrix resident
    // at once: filled a strip at a time as the blocks are given back, the
    // matrix takes their place instead of coming on top of them.
    image_matrix<T> image = nullptr;
    alloc_matrix(&image, width + 2, height + 2, residency::as_written);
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
        alloc_matrix(&image, width + 2, height + 2, when);
        binary_samples samples{binary_maximum(header), sample_bytes(binary_maximum(header)), {}};
        strip_buffer strip(width * samples.bytes, height);
        spare_strip_buffer spare(strip);
        progress_start("reading", width * height);
        const bool whole = spare.bytes == nullptr
                               ? read_strips(source, width, height, strip, samples, image)
                               : read_strips_overlapped(source, width, height, strip, spare, samples, image);
        progress_finish();
        if (!whole) {
            disalloc_matrix(image, width + 2, height + 2);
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
    alloc_matrix(&image, width + 2, height + 2, residency::at_once);
    const bool read = read_plain_raster(
        in.stream, width, height, header.maximum,
        [&](const unsigned char* bytes, long i0, long columns, long j0, long rows) {
            raster_to_columns(bytes, i0, columns, j0, rows, image, {}, nullptr, header.maximum);
        },
        why);
    if (!read) {
        disalloc_matrix(image, width + 2, height + 2);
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

}  // namespace grey
