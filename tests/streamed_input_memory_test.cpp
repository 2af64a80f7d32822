// Memory that follows the data: an image read from a FIFO (or a pipe, or a
// device) takes memory as its raster arrives, not as its header promises. A
// header of a few bytes claiming a large image, then two rows or none, and
// the end of the stream: both programs refuse the short raster, and the most
// memory they held resident at once stays near what those rows need, far
// below the matrix the header claims (20000 x 20000 floats are 1.6 GB,
// 10000 x 10000 doubles 800 MB). Without a raster byte no matrix is made at
// all. No timing: the peak is the child's own count, taken when it has ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "raster_transfer.hpp"
#include "run_program.hpp"

namespace {

struct stream_case {
    const char* program;
    long side;               // the header claims side x side pixels
    std::size_t value_size;  // bytes of each grey value the program holds
    long rows;               // rows of the raster sent before the stream ends
};

// The run of `program` on a FIFO that sends a header of side x side pixels
// and `rows` rows of its raster, then ends.
test::run_result run_on_stream(const char* program, long side, long rows) {
    test::scratch_directory dir;
    const std::string fifo = dir / "in.fifo";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sides = std::to_string(side) + " " + std::to_string(side);
    pid_t writer = fork();
    if (writer == 0) {
        signal(SIGPIPE, SIG_IGN);
        test::write_file(fifo, "P5\n" + sides + "\n255\n" + std::string(static_cast<std::size_t>(rows * side), 'x'));
        _exit(0);
    }
    auto run = test::run_program(program, {.answers = "in.fifo\n", .directory = dir.path});
    if (writer > 0) waitpid(writer, nullptr, 0);
    return run;
}

TEST(StreamedInputMemory, AHeaderAloneDoesNotMakeItsMatrixResident) {
    if (test::under_address_sanitizer) GTEST_SKIP() << "the address sanitizer's heap and shadow memory set the peak";
    const stream_case cases[] = {{GORSEL_EXECUTABLE, 20000, sizeof(float), 2},
                                 {TAVIN_EXECUTABLE, 10000, sizeof(double), 2},
                                 {GORSEL_EXECUTABLE, 20000, sizeof(float), 0},
                                 {TAVIN_EXECUTABLE, 10000, sizeof(double), 0}};
    for (const stream_case& c : cases) {
        // The program itself, measured on this run: the same refusal of an
        // image of one pixel whose raster never comes.
        const long baseline_kib = run_on_stream(c.program, 1, 0).peak_resident_kib;
        auto run = run_on_stream(c.program, c.side, c.rows);
        EXPECT_EQ(run.exit_status, 2) << c.program << run.output;
        EXPECT_TRUE(test::ends_with(run.output, "cannot read input image \"in.fifo\": the raster is shorter than width "
                                                "x height bytes\n"))
            << c.program << run.output;
        // Beyond the program: the reader's strip buffers, two strips of whole
        // rows in flight at most; once rows arrive, a matrix: a 4 KiB page for
        // each column's start and one for the rows in it, and the heap's
        // rounding of all that to a few MiB. The matrix claimed is 5 to 25
        // times all that.
        const long matrix_mib = static_cast<long>(static_cast<std::size_t>(c.side * c.side) * c.value_size >> 20);
        const long strips_kib = 2 * grey::strip_rows * c.side / 1024;
        const long bound_kib = baseline_kib + strips_kib + 4 * 1024 + (c.rows > 0 ? 2 * 4 * (c.side + 2) : 0);
        EXPECT_LT(run.peak_resident_kib, bound_kib)
            << c.program << ": " << run.peak_resident_kib / 1024 << " MiB resident for " << c.rows
            << " rows of a claimed matrix of " << matrix_mib << " MiB, " << baseline_kib / 1024
            << " MiB for one pixel";
    }
}

}  // namespace
