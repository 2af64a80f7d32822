// The header of a PAM image, of which a grey one is read.
#include <algorithm>
#include <iterator>
#include <string>

#include "image/header_input.hpp"

namespace grey::pgm_input {

namespace {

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

}  // namespace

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

template bool by_pam_lines<float>(input_file&, pgm_header*, std::string*);
template bool by_pam_lines<double>(input_file&, pgm_header*, std::string*);
template bool by_pam_lines<std::uint16_t>(input_file&, pgm_header*, std::string*);

}  // namespace grey::pgm_input
