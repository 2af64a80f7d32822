// The token grammars of a header: plain PGM's as other tools write it, and
// binary PGM's as netpbm reads it.
#include <climits>
#include <string>

#include "image/header_input.hpp"

namespace grey::pgm_input {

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

template bool by_grammar<float>(input_file&, pgm_header*, std::string*);
template bool by_grammar<double>(input_file&, pgm_header*, std::string*);
template bool by_grammar<std::uint16_t>(input_file&, pgm_header*, std::string*);
template bool by_tokens<float>(input_file&, pgm_header*, std::string*);
template bool by_tokens<double>(input_file&, pgm_header*, std::string*);
template bool by_tokens<std::uint16_t>(input_file&, pgm_header*, std::string*);

}  // namespace grey::pgm_input
