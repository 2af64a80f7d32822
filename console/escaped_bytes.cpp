/*
 * Rewrites the ASCII control bytes of a text as visible backslash sequences, leaving other bytes
 * unchanged.
 */
#include "escaped_bytes.hpp"

namespace grey {

std::string escape_control_bytes(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
        // below.
        const auto byte = static_cast<unsigned char>(c);
        const char* letter = nullptr;
        switch (byte) {
            case '\a': letter = "\\a"; break;
            case '\b': letter = "\\b"; break;
            case '\t': letter = "\\t"; break;
            case '\n': letter = "\\n"; break;
            case '\v': letter = "\\v"; break;
            case '\f': letter = "\\f"; break;
            case '\r': letter = "\\r"; break;
            default: break;
        }
        if (letter != nullptr) {
            escaped += letter;
        } else if (byte < 0x20 || byte == 0x7f) {
            escaped += "\\x";
            // Two digits, the high one first: byte 0x1b becomes \x1b.
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xf];
        } else {
            // A backslash is not doubled, so the result cannot be turned back unambiguously.
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace grey
