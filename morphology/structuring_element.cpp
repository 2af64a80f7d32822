/*
 * Turns the text of an element into a shape with two half-sizes and an angle, then answers
 * geometric questions about it. parse_element splits the text, and half_of_odd or half_of_radius
 * checks each size through whole_number. The functions after it only read the element and keep no
 * state. A line is described pixel by pixel through line_pixel, which also gives its reach; the
 * other shapes are described column by column through element_column.
 */
#include "morphology/structuring_element.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace grey {

namespace {

__extension__ typedef __int128 wide;

// The largest half-size whose 2h + 1 still fits a long: the bound -m has.
constexpr long most_half = (LONG_MAX - 1) / 2;

// A whole number that takes all of [text, end): digits with an optional
// sign, in base 10. False where there is none, or it does not fit a long.
bool whole_number(const char* text, const char* end, long* value) {
    if (text == end) return false;
    const char* digits = text + ((*text == '-' || *text == '+') ? 1 : 0);
    if (digits == end) return false;
    // strtol would skip leading blanks and stop quietly at a stray letter, so the characters are
    // checked before it is called.
    for (const char* p = digits; p < end; ++p)
        if (*p < '0' || *p > '9') return false;
    // The range may end at an 'x' or a comma instead of a terminator, so strtol gets a copy that
    // ends where the range does.
    const std::string word(text, end);
    // strtol reports overflow through errno and leaves it alone on success, so an older error has
    // to be cleared first.
    errno = 0;
    char* stop = nullptr;
    *value = std::strtol(word.c_str(), &stop, 10);
    return errno == 0 && *stop == '\0';
}

// round(x), halves away from zero, of a value that fits a long.
long rounded(long double x) { return static_cast<long>(std::round(x)); }

const char* const unknown =
    "is no element: square:M, rectangle:WxH, disk:R, diamond:R or line:L,A";

// A half-size from the word of an odd size n >= 1.
const char* half_of_odd(const char* text, const char* end, long* half) {
    long n = 0;
    if (!whole_number(text, end, &n)) {
        // A number too long to fit is still a number, only too large.
        if (text != end && std::strspn(text, "0123456789") == static_cast<std::size_t>(end - text))
            return "is too large";
        return "needs odd whole sizes";
    }
    // The order of sizes does not matter here, but n < 1 is needed for odd negatives: -3 passes
    // the parity test alone. A size of 7 gives the half-size 3.
    if (n < 1 || n % 2 == 0) return "needs odd sizes of at least 1";
    *half = (n - 1) / 2;
    return nullptr;
}

// A half-size or radius h >= 0 whose 2h + 1 fits.
const char* half_of_radius(const char* text, const char* end, long* half, const char* negative) {
    long r = 0;
    if (!whole_number(text, end, &r)) {
        if (text != end && std::strspn(text, "0123456789") == static_cast<std::size_t>(end - text))
            return "is too large";
        return "needs a whole size";
    }
    if (r < 0) return negative;
    // With a 64-bit long the bound is 2^62 - 1, whose 2h + 1 is exactly LONG_MAX.
    if (r > most_half) return "is too large";
    *half = r;
    return nullptr;
}

}  // namespace

// m is stored unchecked; the bounds of half_of_radius apply only to sizes read from text.
structuring_element square_element(long m) { return {element_shape::square, m, m, 0}; }

// Works on a local element, so *element keeps its old value on every refusal. The reasons returned
// are string literals, which the caller must not free.
const char* parse_element(const char* text, structuring_element* element) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return unknown;
    const std::string name(text, colon);
    const char* size = colon + 1;
    const char* end = size + std::strlen(size);
    structuring_element e;
    const char* problem = nullptr;
    if (name == "square") {
        e.shape = element_shape::square;
        problem = half_of_radius(size, end, &e.half_x, "needs a half-size of 0 or more");
        e.half_y = e.half_x;
    } else if (name == "disk" || name == "diamond") {
        e.shape = name == "disk" ? element_shape::disk : element_shape::diamond;
        problem = half_of_radius(size, end, &e.half_x, "needs a radius of 0 or more");
        e.half_y = e.half_x;
    } else if (name == "rectangle") {
        e.shape = element_shape::rectangle;
        // Splits at the first 'x'; a second one stays in the height and is refused there as no
        // digit. "5x3" gives half_x 2 and half_y 1.
        const char* by = std::strchr(size, 'x');
        if (by == nullptr) return "needs its size as WxH";
        problem = half_of_odd(size, by, &e.half_x);
        if (problem == nullptr) problem = half_of_odd(by + 1, end, &e.half_y);
    } else if (name == "line") {
        e.shape = element_shape::line;
        const char* comma = std::strchr(size, ',');
        if (comma == nullptr) return "needs its length and angle as L,A";
        problem = half_of_odd(size, comma, &e.half_x);
        e.half_y = e.half_x;
        if (problem == nullptr) {
            const char* angle = comma + 1;
            char* stop = nullptr;
            e.degrees = std::strtod(angle, &stop);
            // strtod skips leading blanks, so a blank first character is refused here; stop
            // differs from end when something follows the number or none was found.
            if (*angle == '\0' || std::strchr(" \t\n\v\f\r", *angle) != nullptr || stop != end)
                return "needs an angle in degrees";
            // strtod also accepts words such as "inf" and "nan", and returns infinity on overflow.
            if (!std::isfinite(e.degrees)) return "needs an angle that is a finite number";
        }
    } else {
        return unknown;
    }
    if (problem != nullptr) return problem;
    *element = e;
    return nullptr;
}

std::string element_description(const structuring_element& element) {
    switch (element.shape) {
        case element_shape::square: return "square";
        case element_shape::rectangle: return "rectangle";
        case element_shape::disk: return "disk";
        case element_shape::diamond: return "diamond";
        case element_shape::line: break;
    }
    // The shortest text that reads back as the same angle.
    char angle[64];
    // to_chars writes no terminator, so the string below is built from the range up to
    // written.ptr.
    const auto written = std::to_chars(angle, angle + sizeof angle, element.degrees);
    return "line, " + std::string(angle, written.ptr) + " degrees";
}

// Makes the same comparison on the same expressions as line_pixel, so the two agree on the
// direction of the walk.
bool line_along_x(const structuring_element& line) {
    const long double radians = static_cast<long double>(line.degrees) * (std::acos(-1.0L) / 180);
    return std::fabs(std::cos(radians)) >= std::fabs(std::sin(radians));
}

// Dividing by the larger of |c| and |s| avoids a zero divisor and keeps the ratio within 1, so
// neighbouring pixels touch and neither offset exceeds |t|. Rounding halves away from zero makes
// pixels t and -t exact opposites. At 30 degrees the ratio is about 0.577: t = 1 gives (1, -1),
// and t = 2 gives 1.155, hence (2, -1).
void line_pixel(const structuring_element& line, long t, long* dx, long* dy) {
    const long double radians = static_cast<long double>(line.degrees) * (std::acos(-1.0L) / 180);
    const long double c = std::cos(radians), s = std::sin(radians);
    if (std::fabs(c) >= std::fabs(s)) {
        *dx = t;
        *dy = -rounded(t * (s / c));
    } else {
        *dx = rounded(t * (c / s));
        *dy = -t;
    }
}

long element_reach_x(const structuring_element& element) {
    if (element.shape != element_shape::line) return element.half_x;
    long dx = 0, dy = 0;
    // The offsets never shrink as |t| grows, so the end pixel t = half_x gives the reach. For 5
    // pixels at 30 degrees it is (2, -1): reach 2 along x and 1 along y.
    line_pixel(element, element.half_x, &dx, &dy);
    return std::labs(dx);
}

long element_reach_y(const structuring_element& element) {
    if (element.shape != element_shape::line) return element.half_y;
    long dx = 0, dy = 0;
    line_pixel(element, element.half_x, &dx, &dy);
    return std::labs(dy);
}

bool element_column(const structuring_element& element, long dx, long* lo, long* hi) {
    const long ax = std::labs(dx);
    // Beyond the reach *lo and *hi are left unset. Within it ax is at most the radius, so neither
    // the diamond's h nor the disk's left below can be negative.
    if (ax > element_reach_x(element)) return false;
    long h = 0;
    switch (element.shape) {
        case element_shape::square:
        case element_shape::rectangle: h = element.half_y; break;
        // With R = 3 and dx = 2 this leaves h = 1, the rows -1 to 1.
        case element_shape::diamond: h = element.half_y - ax; break;
        case element_shape::disk: {
            // The largest h with dx^2 + h^2 <= R^2, exactly, in 128 bits.
            const wide r = element.half_x, left = r * r - static_cast<wide>(ax) * ax;
            // The square root may be rounded, so it is only a first guess, which the two loops
            // correct by integer comparison. With R = 5 and dx = 2, left is 21 and the guess 4
            // stands, as 16 <= 21 < 25.
            h = static_cast<long>(std::sqrt(static_cast<long double>(left)));
            while (h > 0 && static_cast<wide>(h) * h > left) --h;
            while (static_cast<wide>(h + 1) * (h + 1) <= left) ++h;
            break;
        }
        case element_shape::line: return false;  // walked with line_pixel instead
    }
    *lo = -h;
    *hi = h;
    return true;
}

}  // namespace grey
