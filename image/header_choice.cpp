// Which reading a header gets: the magic number, and for a binary header
// the two layouts it may have, with the length of the file between them.
#include <string>

#include "image/header_input.hpp"

namespace grey::pgm_input {

// What the magic number names where this reader takes no other: the netpbm
// command that makes an 8-bit grey image of it.
std::string conversion_hint(const char* what, const char* command) {
    return std::string(what) + "; convert it to 8-bit grey first, for example with: " + command;
}

namespace {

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

// The format that the first two bytes name when white space or a comment
// follows them: '1' to '7'; 0 for any other first line.
char magic_number(input_file& in) {
    const int digit = in.at(1), next = in.at(2);
    if (in.at(0) != 'P' || digit < '1' || digit > '7' || !(is_space(next) || next == '#')) return 0;
    return static_cast<char>(digit);
}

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

}  // namespace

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

template bool read_header<float>(input_file&, pgm_header*, pgm_header*, bool*, std::string*);
template bool read_header<double>(input_file&, pgm_header*, pgm_header*, bool*, std::string*);
template bool read_header<std::uint16_t>(input_file&, pgm_header*, pgm_header*, bool*, std::string*);

}  // namespace grey::pgm_input
