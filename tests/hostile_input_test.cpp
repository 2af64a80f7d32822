// Input made to hurt a reader: header lines that never end, and headers with
// their fields on lines of their own or sharing lines. A regular file bounds
// its own lines, so they are read whole however long, and a line too long for
// the storage there is ends the run as exhausted storage does; a device or a
// pipe that never sends a line feed is refused once a line passes the bound.
// Both programs must say so and end with status 2 (1 for storage).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "pgm.hpp"
#include "run_program.hpp"

namespace {

using test::scratch_directory;

const std::size_t longest_line = std::size_t{1} << 20;  // line feed included
const std::string too_long = "a header line is longer than 1048576 bytes";

// "read", or the reason of the refusal; with `raster`, what is read is given
// as "read " and the raster bytes in file order.
std::string why_refused(const std::string& path, bool raster = false) {
    grey::image_matrix<float> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    if (grey::read_pgm(path, &u, &nx, &ny, &maxval, &why)) {
        std::string outcome = "read";
        if (raster) {
            outcome += " ";
            for (long j = 1; j <= ny; ++j)
                for (long i = 1; i <= nx; ++i) outcome.push_back(static_cast<char>(u[i][j]));
        }
        grey::disalloc_matrix(u, nx + 2, ny + 2);
        return outcome;
    }
    return why;
}

struct line_case {
    const char* name;
    std::string file;
    std::string outcome;  // "read", or the reason of the refusal
};

TEST(HostileInput, LinesOfAFileAreReadWholeHoweverLong) {
    const std::string comment = "#" + std::string(3 * longest_line, 'c') + "\n";
    const line_case cases[] = {
        {"a comment line past the bound", "P5\n" + comment + "1 1\n255\nx", "read"},
        {"a size line padded with blanks", "P5\n" + std::string(longest_line, ' ') + "1 1\n255\nx", "read"},
        {"a magic line without end", "P5" + std::string(3 * longest_line, ' '), "the file ends inside the header"},
        {"a maximum-value line without end", "P5\n1 1\n" + std::string(longest_line + 1, '9'),
         "the maximum value is " + std::to_string(LONG_MAX) + ", above 65535"},
    };
    for (const line_case& c : cases) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", c.file);
        EXPECT_EQ(why_refused(dir / "in.pgm"), c.outcome) << c.name;
    }
}

TEST(HostileInput, HeaderFieldsOnLinesOfTheirOwnOrSharedWithCommentsBetween) {
    const std::string raster(12, 'd');
    const line_case cases[] = {
        {"a comment before the maximum value", "P5\n4 3\n# c\n255\n" + raster, "read " + raster},
        {"comments before the sizes and the maximum value", "P5\n# a\n4 3\n# b\n#\n255\n" + raster, "read " + raster},
        {"everything on one line", "P5 4 3 255\n" + raster, "read " + raster},
        {"the sizes on the magic line", "P5\t4 3\n255\n" + raster, "read " + raster},
        {"the maximum on the size line", "P5\n4 3 255\n" + raster + raster, "read " + raster},
    };
    for (const line_case& c : cases) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", c.file);
        EXPECT_EQ(why_refused(dir / "in.pgm", true), c.outcome) << c.name;
    }
}

// A comment line of 50 MB in a file is no fault of the file, but under a
// limit of 32 MiB of address space it cannot be held: the run ends as for any
// exhausted storage, with one line and status 1.
TEST(HostileInput, AHeaderLineBeyondTheStorageEndsTheRunWithStatusOne) {
    if (test::under_address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit set here";
    scratch_directory dir;
    test::write_file(dir / "in.pgm", "P5\n#" + std::string(50 << 20, 'c') + "\n1 1\n255\nx");
    for (const std::string program : {GORSEL_EXECUTABLE, TAVIN_EXECUTABLE}) {
        auto run = test::run_program(program, {.answers = "in.pgm\n", .directory = dir.path,
                                               .address_space_limit = rlim_t{32} << 20});
        EXPECT_EQ(run.exit_status, 1) << program << run.output;
        const std::string message = "input image:                      "
                                    "not enough storage available for a header line of \"in.pgm\"\n";
        EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), message.size())), message) << program;
    }
}

// Sends the file through a FIFO, so the reader sees a stream without a length.
std::string why_refused_through_pipe(const std::string& content) {
    scratch_directory dir;
    std::string fifo = dir / "fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) return "no fifo";
    pid_t writer = fork();
    if (writer == 0) {
        signal(SIGPIPE, SIG_IGN);
        test::write_file(fifo, content);
        _exit(0);
    }
    std::string why = why_refused(fifo);
    waitpid(writer, nullptr, 0);
    return why;
}

TEST(HostileInput, StreamedHeaderLinesAreBounded) {
    const std::string comment_at_limit = "#" + std::string(longest_line - 2, 'c') + "\n";
    const line_case cases[] = {
        {"a comment line at the bound", "P5\n" + comment_at_limit + "1 1\n255\nx", "read"},
        {"a comment line one byte longer", "P5\n#" + comment_at_limit + "1 1\n255\nx", too_long},
        {"a maximum-value line without end", "P5\n1 1\n" + std::string(longest_line + 1, '9'), too_long},
    };
    for (const line_case& c : cases) EXPECT_EQ(why_refused_through_pipe(c.file), c.outcome) << c.name;
}

TEST(HostileInput, ADeviceThatNeverEndsALineIsRefused) { EXPECT_EQ(why_refused("/dev/zero"), too_long); }

TEST(HostileInput, BothProgramsReportANeverEndingHeader) {
    for (const std::string program : {GORSEL_EXECUTABLE, TAVIN_EXECUTABLE}) {
        auto run = test::run_program(program, {.answers = "/dev/zero\n"});
        EXPECT_EQ(run.exit_status, 2) << program;
        const std::string message = "input image:                      cannot read input image \"/dev/zero\": " + too_long + "\n";
        EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), message.size())), message) << program;
    }
}

}  // namespace
