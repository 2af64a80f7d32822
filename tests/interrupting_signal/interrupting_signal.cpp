// The before_raster_write of the interruption variants of gorsel and tavin.
// INTERRUPTING_SIGNAL="S K": just before write number K (counting from 1) of
// a part of the output raster, the program sends itself signal S, any number
// the system knows: one that ends the program, one it ignores, a real-time
// signal, or SIGSTOP, so that the test can change the world while the program
// waits and then let it go on. A test interrupts an output at a point it
// chose instead of at a moment it hopes for. Only these variants read the
// environment.
#include <signal.h>

#include <cstdlib>

#include "outlets/run_hooks.hpp"

namespace {

struct setting {
    int signal_number = 0;
    long write_number = 0;
};

setting read_setting() {
    setting s;
    const char* text = std::getenv("INTERRUPTING_SIGNAL");
    if (text == nullptr) return s;
    char* rest = nullptr;
    s.signal_number = static_cast<int>(std::strtol(text, &rest, 10));
    s.write_number = std::strtol(rest, nullptr, 10);
    return s;
}

}  // namespace

namespace grey {

void before_raster_write() {
    static const setting s = read_setting();
    static long count = 0;
    if (++count == s.write_number) ::raise(s.signal_number);
}

}  // namespace grey
