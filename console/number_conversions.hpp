// How a number is taken from the start of a text, the same for an answer of
// the dialogue and for an argument on the command line: integers as strtol
// takes them in base 10 (beyond the range of long they saturate), the
// enhancement factor as strtof and the parameters of the tables as strtod
// (decimal or hexadecimal, inf, nan). *end is set past the number, or to
// text itself where none begins.
#pragma once

#include <cstdlib>

namespace grey {

inline long long_from(const char* text, char** end) { return std::strtol(text, end, 10); }
inline float float_from(const char* text, char** end) { return std::strtof(text, end); }
inline double double_from(const char* text, char** end) { return std::strtod(text, end); }

}  // namespace grey
