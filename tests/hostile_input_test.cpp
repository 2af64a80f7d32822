// Input made to hurt a reader: header lines that never end. A regular file bounds
// its own lines, so they are read whole however long, and a line too long for
// the storage there is ends the run as exhausted storage does; a device or a
// pipe that never sends a line feed is refused once a line passes the bound.
// Both programs must say so and end with status 2 (1 for storage).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pgm.hpp"
#include "run_program.hpp"

namespace {

using test::scratch_directory;

const std::size_t longest_line = std::size_t{1} << 20;  // line feed included
const std::string too_long = "a header line is longer than 1048576 bytes";

using test::read_as;
using test::read_outcome;
using test::read_outcome_of_file;
using test::read_outcome_through_fifo;

struct line_case {
    const char* name;
    std::string file;
    std::string outcome;  // what the reader makes of it (test_files.hpp)
};

TEST(HostileInput, LinesOfAFileAreReadWholeHoweverLong) {
    const std::string comment = "#" + std::string(3 * longest_line, 'c') + "\n";
    const line_case cases[] = {
        {"a comment line past the bound", "P5\n" + comment + "1 1\n255\nx", read_as(1, 1, "x")},
        {"a size line padded with blanks", "P5\n" + std::string(longest_line, ' ') + "1 1\n255\nx", read_as(1, 1, "x")},
        {"a magic line without end", "P5" + std::string(3 * longest_line, ' '), "the file ends inside the header"},
        {"a maximum-value line without end", "P5\n1 1\n" + std::string(longest_line + 1, '9'),
         "the raster is shorter than width x height bytes"},
    };
    for (const line_case& c : cases) EXPECT_EQ(read_outcome_of_file(c.file), c.outcome) << c.name;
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

TEST(HostileInput, StreamedHeaderLinesAreBounded) {
    const std::string comment_at_limit = "#" + std::string(longest_line - 2, 'c') + "\n";
    const line_case cases[] = {
        {"a comment line at the bound", "P5\n" + comment_at_limit + "1 1\n255\nx", read_as(1, 1, "x")},
        {"a comment line one byte longer", "P5\n#" + comment_at_limit + "1 1\n255\nx", too_long},
        {"a maximum-value line without end", "P5\n1 1\n" + std::string(longest_line + 1, '9'), too_long},
    };
    for (const line_case& c : cases) EXPECT_EQ(read_outcome_through_fifo(c.file), c.outcome) << c.name;
}

TEST(HostileInput, ADeviceThatNeverEndsALineIsRefused) { EXPECT_EQ(read_outcome("/dev/zero"), too_long); }

TEST(HostileInput, BothProgramsReportANeverEndingHeader) {
    for (const std::string program : {GORSEL_EXECUTABLE, TAVIN_EXECUTABLE}) {
        auto run = test::run_program(program, {.answers = "/dev/zero\n"});
        EXPECT_EQ(run.exit_status, 2) << program;
        const std::string message = "input image:                      cannot read input image \"/dev/zero\": " + too_long + "\n";
        EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), message.size())), message) << program;
    }
}

}  // namespace
