// The binary header a field a line.
#include <cstdint>
#include <string>

#include "image/byte_policy.hpp"
#include "image/header_input.hpp"

namespace grey::pgm_input {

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

template bool by_lines<float>(input_file&, pgm_header*, std::string*);
template bool by_lines<double>(input_file&, pgm_header*, std::string*);
template bool by_lines<std::uint16_t>(input_file&, pgm_header*, std::string*);

}  // namespace grey::pgm_input
