// The storage_request of the fault-injection variants of gorsel and tavin.
// FAILING_STORAGE="K LOG": request number K (counting from 1) fails, 0 fails
// none; each request appends its number and routine to the file LOG, so a
// run without failure tells how many requests there are and who makes them.
// Every block granted comes filled with bytes of 0x40, as a heap that was used
// before may give it, so that a value read before it is set shows: as a
// float they are about 3.004, as a double about 32.502, neither a grey value.
// Each block is followed by a guard that its release checks: a write past the
// end of a block ends the run by SIGABRT, with a line on standard error.
// Only these variants read the environment: the programs themselves are
// linked without this file and take malloc.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outlets/run_hooks.hpp"

namespace {

// The size of a block in front of it, keeping the heap's alignment of 16
// bytes; the guard behind it.
constexpr std::size_t header = 16, guard = 16;
constexpr unsigned char guard_byte = 0xB7;

struct setting {
    long failing = 0;
    std::FILE* log = nullptr;
};

setting read_setting() {
    setting s;
    const char* text = std::getenv("FAILING_STORAGE");
    if (text == nullptr) return s;
    char* rest = nullptr;
    s.failing = std::strtol(text, &rest, 10);
    while (*rest == ' ') ++rest;
    if (*rest != '\0') s.log = std::fopen(rest, "w");
    return s;
}

}  // namespace

namespace grey {

void* storage_request(const char* routine, std::size_t bytes) {
    static const setting s = read_setting();
    static long count = 0;
    ++count;
    if (s.log != nullptr) {
        std::fprintf(s.log, "%ld %s\n", count, routine);
        std::fflush(s.log);
    }
    if (count == s.failing) return nullptr;
    auto* start = static_cast<unsigned char*>(std::malloc(header + bytes + guard));
    if (start == nullptr) return nullptr;
    std::memcpy(start, &bytes, sizeof bytes);
    std::memset(start + header, 0x40, bytes);
    std::memset(start + header + bytes, guard_byte, guard);
    return start + header;
}

void storage_release(void* block) {
    auto* start = static_cast<unsigned char*>(block) - header;
    std::size_t bytes = 0;
    std::memcpy(&bytes, start, sizeof bytes);
    for (std::size_t k = 0; k < guard; ++k)
        if (start[header + bytes + k] != guard_byte) {
            std::fprintf(stderr, "storage_release: written past the end of a block of %zu bytes\n", bytes);
            std::abort();
        }
    std::free(start);
}

}  // namespace grey
