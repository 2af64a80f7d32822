// The storage_request of the fault-injection variants of gorsel and tavin.
// FAILING_STORAGE="K LOG": request number K (counting from 1) fails, 0 fails
// none; each request appends its number and routine to the file LOG, so a
// run without failure tells how many requests there are and who makes them.
// Every block granted comes filled with bytes of 0x40, as a heap that was used
// before may give it, so that a value read before it is set shows: as a
// float they are about 3.004, as a double about 32.502, neither a grey value.
// Only these variants read the environment: the programs themselves are
// linked without this file and take malloc.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run_hooks.hpp"

namespace {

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
    void* block = std::malloc(bytes);
    if (block != nullptr) std::memset(block, 0x40, bytes);
    return block;
}

}  // namespace grey
