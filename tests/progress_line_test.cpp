// The progress line byte for byte, on a pipe named as its terminal, with the
// eager progress_quiet_seconds (eager_progress/), so that every step shows:
// a percentage is drawn only when it changes, never beyond 100, and
// whatever was drawn is blanked when the work finishes, even a line that
// never got past 0 % (a stream that ends in its first hundredth).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "outlets/progress.hpp"

namespace {

using grey::progress_advance;
using grey::progress_finish;
using grey::progress_start;

// The bytes of `label` at each percentage, then blanked, as progress.cpp
// draws them.
std::string drawn(const std::string& label, std::initializer_list<int> percents) {
    std::string line;
    std::size_t length = 0;
    for (int percent : percents) {
        char text[96];
        length = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%s  %3d %%", label.c_str(), percent));
        line.append("\r").append(text);
    }
    return line.append("\r").append(length, ' ').append("\r");
}

// What `calls` put on a pipe named as the terminal, under the descriptors
// `as` where they are given (the line drawn on the first; the ones there
// set aside meanwhile). Standard output's buffer is emptied before and
// after, so that what the calls print there lands in the pipe where it
// stood against the line.
std::string shown_while(const std::function<void()>& calls, std::initializer_list<int> as = {}) {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK) != 0) return "no pipe";
    std::fflush(stdout);
    std::vector<int> saved;
    for (int d : as) {
        saved.push_back(::dup(d));
        if (::dup2(ends[1], d) != d) return "no descriptor " + std::to_string(d);
    }
    grey::show_progress_on(as.size() > 0 ? *as.begin() : ends[1]);
    calls();
    std::fflush(stdout);
    grey::show_progress_on(-1);
    ::close(ends[1]);
    for (std::size_t k = saved.size(); k-- > 0;) {
        ::dup2(saved[k], as.begin()[k]);
        ::close(saved[k]);
    }
    std::string bytes;
    char block[4096];
    for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
    ::close(ends[0]);
    return bytes;
}

struct progress_case {
    const char* name;
    std::function<void()> calls;
    std::string screen;
};

const std::string long_label(80, 'x');

const progress_case cases[] = {
    {"a line left at 0 % is blanked too", [] { progress_start("reading", 1000); progress_advance(3); progress_finish(); },
     drawn("reading", {0})},
    {"each percentage once, in order",
     [] {
         progress_start("writing", 200);
         for (int k = 0; k < 200; k += 50) progress_advance(50);
         progress_finish();
     },
     drawn("writing", {25, 50, 75, 100})},
    {"a step within one percentage draws nothing",
     [] {
         progress_start("erosion", 1000);
         progress_advance(2);
         progress_advance(5);
         progress_advance(3);
         progress_finish();
     },
     drawn("erosion", {0, 1})},
    {"counting past the total stays at 100 %",
     [] {
         progress_start("dilation", 3);
         progress_advance(5);
         progress_advance(1);
         progress_finish();
     },
     drawn("dilation", {100})},
    {"no units counts as one", [] { progress_start("opening", 0); progress_advance(); progress_finish(); },
     drawn("opening", {100})},
    {"the label is cut at 64 bytes", [] { progress_start(long_label.c_str(), 2); progress_advance(); progress_finish(); },
     drawn(long_label.substr(0, 64), {50})},
    {"a start while a line shows blanks it first",
     [] {
         progress_start("reading", 4);
         progress_advance();
         progress_start("closing", 2);
         progress_advance(2);
         progress_finish();
     },
     drawn("reading", {25}) + drawn("closing", {100})},
    {"work that never advanced leaves nothing", [] { progress_start("reading", 10); progress_finish(); }, ""},
    {"a finish without a start, or a second one, adds nothing",
     [] {
         progress_finish();
         progress_start("reading", 1);
         progress_advance();
         progress_finish();
         progress_finish();
         progress_advance();
     },
     drawn("reading", {100})},
};

TEST(ProgressLine, DrawsEachChangeAndBlanksWhatItDrew) {
    for (const progress_case& c : cases) EXPECT_EQ(shown_while(c.calls), c.screen) << c.name;
}

// Only -1 means no terminal: descriptor 0 is one like any other.
TEST(ProgressLine, DescriptorZeroIsATerminalToo) {
    EXPECT_EQ(shown_while(cases[1].calls, {0}), cases[1].screen);
}

// A prompt the front end left in standard output's buffer comes before the
// line, whether the line is drawn on standard output or on standard error
// sharing its terminal.
TEST(ProgressLine, WhatStandardOutputHoldsComesFirst) {
    const auto prompted = [] {
        std::fputs("Output file: ", stdout);
        progress_start("reading", 2);
        progress_advance();
        progress_finish();
        std::fputs("done\n", stdout);
    };
    const std::string screen = "Output file: " + drawn("reading", {50}) + "done\n";
    EXPECT_EQ(shown_while(prompted, {STDOUT_FILENO}), screen) << "on standard output";
    EXPECT_EQ(shown_while(prompted, {STDERR_FILENO, STDOUT_FILENO}), screen) << "on standard error";
}

// Without a terminal named, nothing is counted or drawn, and a terminal
// named later sees only the work started after it.
TEST(ProgressLine, NothingWithoutATerminal) {
    grey::show_progress_on(-1);
    progress_start("reading", 2);
    progress_advance();
    EXPECT_EQ(shown_while([] {
                  progress_advance();
                  progress_finish();
                  progress_start("writing", 1);
                  progress_advance();
                  progress_finish();
              }),
              drawn("writing", {100}));
}

}  // namespace
