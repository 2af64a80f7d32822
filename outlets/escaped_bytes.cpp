#include "outlets/escaped_bytes.hpp"

namespace grey {

namespace {

// The text that stands for one byte: its C escape for a control byte, the
// byte itself otherwise. `room` holds the longest, \x1b, and its end.
const char* escaped_byte(unsigned char byte, char (&room)[5]) {
    static const char hex[] = "0123456789abcdef";
    switch (byte) {
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
        room[0] = '\\';
        room[1] = 'x';
        room[2] = hex[byte >> 4];
        room[3] = hex[byte & 0xf];
        room[4] = '\0';
    } else {
        room[0] = static_cast<char>(byte);
        room[1] = '\0';
    }
    return room;
}

}  // namespace

std::string escape_control_bytes(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    char room[5];
    for (char c : text) escaped += escaped_byte(static_cast<unsigned char>(c), room);
    return escaped;
}

void put_escaped(char c, std::FILE* to) {
    char room[5];
    std::fputs(escaped_byte(static_cast<unsigned char>(c), room), to);
}

}  // namespace grey
