// Memory that follows the data: an image read from a FIFO (or a pipe, or a
// device) takes memory as its bytes arrive, not as its header promises. A
// header of a few bytes claiming a large image, then a row or two or none,
// and the end of the stream: both programs refuse the short raster, and the
// most memory they held resident at once stays within a small budget over
// the program's own baseline, whatever the shape claimed: square, or so wide
// that each column of the matrix would take a page of its own for the first
// row. An endless stream of comment lines is refused once the header passes
// its bound, instead of filling the memory. No timing: the peak is the
// child's own count, taken when it has ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/run_program.hpp"

namespace {

struct stream_case {
    const char* name;
    const char* program;
    const char* magic;        // "P5", or "P2" for plain samples
    long width, height;       // as the header claims them
    long rows;                // rows of the raster sent before the stream ends
    long comment_mib;         // comment lines sent instead of sizes
    std::string refusal;
};

// The stream is made by the writer, a piece at a time, so that the test
// process stays small: a child's peak counts what it shared at the fork.
void write_stream(std::FILE* to, const stream_case& c) {
    std::fprintf(to, "%s\n", c.magic);
    for (long i = 0; i < (c.comment_mib << 20) / 4; ++i) std::fputs("# c\n", to);
    if (c.comment_mib > 0) return;
    std::fprintf(to, "%ld %ld\n255\n", c.width, c.height);
    for (long k = 0; k < c.rows * c.width; ++k) std::fputs(c.magic[1] == '2' ? "1 " : "x", to);
}

// The most the program held resident while it read the stream through a FIFO;
// its exit status and what it said land in *run.
long peak_kib_reading(const stream_case& c, test::run_result* run) {
    test::scratch_directory dir;
    const std::string fifo = dir / "in.fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
    const pid_t writer = fork();
    if (writer < 0) return -1;
    if (writer == 0) {
        signal(SIGPIPE, SIG_IGN);
        if (std::FILE* to = std::fopen(fifo.c_str(), "wb")) {
            write_stream(to, c);
            std::fclose(to);
        }
        _exit(0);
    }
    *run = test::run_program(c.program, {.answers = "in.fifo\n", .directory = dir.path});
    waitpid(writer, nullptr, 0);
    return run->peak_resident_kib;
}

// Bytes a sample: a digit and a blank in plain samples.
long sample_bytes(const stream_case& c) { return c.magic[1] == '2' ? 2 : 1; }

TEST(StreamedInputMemory, ResidentMemoryFollowsTheBytesReceived) {
    if (test::under_address_sanitizer) GTEST_SKIP() << "the address sanitizer's heap and shadow memory set the peak";
    const std::string short_raster = "the raster is shorter than width x height bytes";
    const std::string long_header = "the header is longer than 4194304 bytes";
    const stream_case cases[] = {
        {"square, two rows", GORSEL_EXECUTABLE, "P5", 20000, 20000, 2, 0, short_raster},
        {"square, two rows", TAVIN_EXECUTABLE, "P5", 10000, 10000, 2, 0, short_raster},
        {"square, no raster", GORSEL_EXECUTABLE, "P5", 20000, 20000, 0, 0, short_raster},
        {"square, no raster", TAVIN_EXECUTABLE, "P5", 10000, 10000, 0, 0, short_raster},
        // A column of 1002 values fills a page of its own.
        {"wide, one row", GORSEL_EXECUTABLE, "P5", 100000, 1000, 1, 0, short_raster},
        {"wide, one row", TAVIN_EXECUTABLE, "P5", 50000, 1000, 1, 0, short_raster},
        {"wide plain, one row", GORSEL_EXECUTABLE, "P2", 100000, 1000, 1, 0,
         "the plain raster ends before the sample at row 2, column 1"},
        {"32 MiB of comment lines", GORSEL_EXECUTABLE, "P5", 0, 0, 0, 32, long_header},
        {"32 MiB of comment lines", TAVIN_EXECUTABLE, "P5", 0, 0, 0, 32, long_header},
    };
    // What each program holds for a 1 x 1 image that never comes.
    test::run_result run;
    const long gorsel_baseline = peak_kib_reading({"", GORSEL_EXECUTABLE, "P5", 1, 1, 0, 0, ""}, &run);
    ASSERT_EQ(run.exit_status, 2) << run.output;
    const long tavin_baseline = peak_kib_reading({"", TAVIN_EXECUTABLE, "P5", 1, 1, 0, 0, ""}, &run);
    ASSERT_EQ(run.exit_status, 2) << run.output;
    for (const stream_case& c : cases) {
        const long peak = peak_kib_reading(c, &run);
        const std::string where = std::string(c.program) + ", " + c.name;
        EXPECT_EQ(run.exit_status, 2) << where << run.output;
        EXPECT_TRUE(test::ends_with(run.output, "cannot read input image \"in.fifo\": " + c.refusal + "\n"))
            << where << run.output;
        // The raster received, twice over, and 8 MiB for the header (held up
        // to 4 MiB) and the buffers: the bytes received bound the memory,
        // not the matrix claimed.
        const long baseline = std::string(c.program) == GORSEL_EXECUTABLE ? gorsel_baseline : tavin_baseline;
        const long received_kib = c.rows * c.width * sample_bytes(c) / 1024;
        const long claimed_mib = static_cast<long>(static_cast<double>(c.width + 2) * static_cast<double>(c.height + 2) *
                                                   (std::string(c.program) == GORSEL_EXECUTABLE ? 4 : 8) / (1 << 20));
        EXPECT_LT(peak, baseline + 8 * 1024 + 2 * received_kib)
            << where << ": " << (peak - baseline) / 1024 << " MiB over the baseline of " << baseline / 1024
            << " MiB, for " << received_kib << " KiB received of a claimed matrix of " << claimed_mib << " MiB";
    }
}

}  // namespace
