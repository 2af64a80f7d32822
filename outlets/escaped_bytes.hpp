// Text that holds no control byte, for the comment lines of an output image
// and for every name, word or answer quoted in a message.
//
// Other readers of a PGM header end a comment line at a carriage return as
// well as at a line feed, and a terminal obeys the escape sequences it is
// sent, so a name copied into either must not carry such bytes raw. Every
// byte below 0x20 and DEL (0x7f) are written the way C writes them in a
// string: \t \n \r and the like where C has a letter for the byte, \x1b for
// the others. Every other byte, the backslash and those of UTF-8 and Latin-1
// included, is kept as it is, so a name without control bytes is recorded
// exactly as typed, as it always was.
#pragma once

#include <cstdio>
#include <string>

namespace grey {

std::string escape_control_bytes(const std::string& text);

// One byte written to `to` the same way, without storage of its own, for
// the messages that must come out when storage is short (console.hpp).
void put_escaped(char c, std::FILE* to);

}  // namespace grey
