#include "image/header_input.hpp"

#include <climits>
#include <string>

#include "image/byte_policy.hpp"
#include "safe_output/file_reasons.hpp"

namespace grey::pgm_input {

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

std::size_t raster_end(const pgm_header& h) { return h.raster_start + raster_bytes(h); }

// What the maximum value alone refuses, or "".
std::string maximum_fault(const pgm_header& h) {
    // The grammars of plain PGM and PAM want a maximum of at least 1; a binary
    // file whose maximum is no number, or none above 0, is an 8-bit one.
    if ((h.magic == '2' || h.magic == '7') && h.maximum < 1) return "the maximum value is below 1";
    if (h.maximum > largest_maxval) return maximum_too_large(h.maximum);
    return "";
}

}  // namespace grey::pgm_input
