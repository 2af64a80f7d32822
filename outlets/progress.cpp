#include "outlets/progress.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "outlets/run_hooks.hpp"

namespace grey {

namespace {

// The label is cut so that the line fits a terminal of 80 columns.
constexpr std::size_t longest_label = 64;

struct progress_line {
    int fd = -1;
    bool running = false;
    // The rest is set by progress_start before anything reads it.
    char label[longest_label + 1];
    long total;
    long done;
    double started;
    int shown_percent;  // -1: nothing on the terminal
    std::size_t shown_length;
};

progress_line line;

double seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

void put(const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(line.fd, text, length);
        if (n <= 0) return;  // a terminal that cannot take it loses a progress line, nothing more
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void draw(int percent) {
    // What the front end said must be on the terminal first, whichever of its
    // descriptors the line is drawn on; with nothing buffered this costs a
    // test of the buffer, and a line is drawn at most 101 times.
    std::fflush(stdout);
    // "\r", at most 64 bytes of label and "  100 %": room to spare, and a
    // format of a string and a number that cannot fail.
    char text[longest_label + 16];
    const int length = std::snprintf(text, sizeof text, "\r%s  %3d %%", line.label, percent);
    put(text, static_cast<std::size_t>(length));
    line.shown_percent = percent;
    line.shown_length = static_cast<std::size_t>(length) - 1;
}

}  // namespace

void show_progress_on(int fd) { line.fd = fd; }

void progress_start(const char* label, long total_units) {
    if (line.fd < 0) return;
    if (line.running) progress_finish();
    std::snprintf(line.label, sizeof line.label, "%s", label);
    line.total = std::max(total_units, 1L);
    line.done = 0;
    line.started = seconds_now();
    line.shown_percent = -1;
    line.running = true;
}

void progress_advance(long units) {
    if (!line.running) return;
    line.done += units;
    const long done = std::min(line.done, line.total);
    const auto percent = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(line.total));
    if (percent == line.shown_percent) return;
    if (line.shown_percent < 0 && seconds_now() - line.started < progress_quiet_seconds()) return;
    draw(percent);
}

void progress_finish() {
    if (!line.running) return;
    line.running = false;
    if (line.shown_percent < 0) return;
    char blanks[longest_label + 16];
    std::memset(blanks, ' ', sizeof blanks);
    blanks[0] = '\r';
    put(blanks, line.shown_length + 1);
    put("\r", 1);
}

}  // namespace grey
