// Input made to hurt a reader: header lines that never end, and input whose
// reading fails. A regular file bounds its own lines, so they are read whole
// however long, and a line too long for the storage there is ends the run as
// exhausted storage does; a device or a pipe that never sends a line feed is
// refused once a line passes the bound. A read that fails is reported as a
// read error, wherever it comes, never as a file that ends early. Both
// programs must say so and end with status 2 (1 for storage).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>

#include "tests/address_space.hpp"
#include "image/pgm.hpp"
#include "tests/run_program.hpp"
#include "threads/shared_work.hpp"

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
         "the maximum value is " + std::to_string(LONG_MAX) + ", above 65535"},
    };
    for (const line_case& c : cases) EXPECT_EQ(read_outcome_of_file(c.file), c.outcome) << c.name;
}

// A comment line of 50 MB in a file is no fault of the file, but with only
// 16 MiB more address space than reading an image of one pixel takes it
// cannot be held: the run ends as for any exhausted storage, with one line
// and status 1.
TEST(HostileInput, AHeaderLineBeyondTheStorageEndsTheRunWithStatusOne) {
    if (test::under_address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit set here";
    scratch_directory dir;
    // The name as the line shows it: its control bytes escaped.
    const struct {
        std::string name, shown;
    } names[] = {{"in.pgm", "in.pgm"}, {"in\x1b]0;owned\x07.pgm", "in\\x1b]0;owned\\a.pgm"}};
    for (const auto& n : names) test::write_file(dir / n.name, "P5\n#" + std::string(50 << 20, 'c') + "\n1 1\n255\nx");
    test::write_file(dir / "pixel.pgm", "P5\n#c\n1 1\n255\nx");
    for (const std::string program : {GORSEL_EXECUTABLE, TAVIN_EXECUTABLE}) {
        const rlim_t least =
            test::least_address_space_for_the_whole_run(program, {.answers = "pixel.pgm\n", .directory = dir.path});
        ASSERT_GT(least, 0u) << program << " does not read one pixel even with 1 GiB";
        for (const auto& n : names) {
            auto run = test::run_program(program, {.answers = n.name + "\n", .directory = dir.path,
                                                   .address_space_limit = least + 16 * test::mib});
            EXPECT_EQ(run.exit_status, 1) << program << run.output;
            const std::string message = "input image:                      "
                                        "not enough storage available for a header line of \"" + n.shown + "\"\n";
            EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), message.size())), message)
                << program;
        }
    }
}

TEST(HostileInput, StreamedHeaderLinesAreBounded) {
    const std::string comment_at_limit = "#" + std::string(longest_line - 2, 'c') + "\n";
    const line_case cases[] = {
        {"a comment line at the bound", "P5\n" + comment_at_limit + "1 1\n255\nx", read_as(1, 1, "x")},
        {"a comment line one byte longer", "P5\n#" + comment_at_limit + "1 1\n255\nx", too_long},
        {"a maximum-value line without end", "P5\n1 1\n" + std::string(longest_line + 1, '9'), too_long},
        // The whole header is held up to four times the line bound.
        {"comment lines past the header bound", [] {
             std::string file = "P5\n";
             while (file.size() <= 4 * longest_line) file += "# c\n";
             return file + "1 1\n255\nx";
         }(), "the header is longer than 4194304 bytes"},
        // The bound is the truer reason than the first byte, which is no "P".
        {"comment lines past the header bound after another first line", [] {
             std::string file = "X5\n";
             while (file.size() <= 4 * longest_line) file += "# c\n";
             return file + "1 1\n255\nx";
         }(), "the header is longer than 4194304 bytes; the file does not begin with \"P5\", so it is no binary PGM file"},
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

// The descriptor input_opened puts in the place of the next input, or -1.
int failing_input = -1;

}  // namespace

namespace grey {

void input_opened(int fd) {
    if (failing_input < 0) return;
    dup2(failing_input, fd);
    close(failing_input);
    failing_input = -1;
}

}  // namespace grey

namespace {

// What the reader makes of `bytes` and then a read that fails. They come
// through a unix socket whose other end is closed with a byte of its own left
// unread: so a read gives every byte sent and then fails with ECONNRESET. The
// reader opens a name that opens (/dev/null), and input_opened puts the
// socket in its place.
template <typename T>
std::string read_outcome_failing_after(const std::string& bytes) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return "no socket pair";
    if (write(ends[0], "u", 1) != 1) return "no byte left unread";
    std::thread sender([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = send(ends[1], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(ends[1]);
    });
    failing_input = ends[0];
    const std::string outcome = test::read_outcome_as<T>("/dev/null");
    // A reader that never took the socket must not leave the sender waiting.
    if (failing_input >= 0) close(failing_input);
    failing_input = -1;
    sender.join();
    return outcome;
}

TEST(HostileInput, AReadThatFailsIsAReadErrorWhereverItComes) {
    const std::string reset = "read error: Connection reset by peer";
    // 1024 columns make strips of 256 rows, read one after another: the read
    // fails in the third. 2048 columns make strips of 256 rows too, twice the
    // static buffer, so that with two threads each next strip is read while
    // the last is moved: the read fails in the second.
    grey::set_work_threads(2, grey::least_values_per_share);
    const std::string many_strips = "P5\n1024 1100\n255\n" + std::string(700000, 'x');
    const std::string wide_strips = "P5\n2048 600\n255\n" + std::string(2048 * 400, 'x');
    const line_case cases[] = {
        {"before the first byte", "", reset},
        {"inside the magic line", "P5", reset},
        {"between the sizes", "P5\n3 2", reset},
        {"before the maximum-value line, a field a line", "P5 from a script\n3 2\n", reset},
        {"inside a plain header", "P2\n3 2\n", reset},
        {"inside a PAM header", "P7\nWIDTH 3\n", reset},
        {"before the raster", "P5\n3 2\n255\n", reset},
        {"inside the raster", "P5\n3 2\n255\nabc", reset},
        {"after whole strips", many_strips, reset},
        {"after whole strips, each read while the last is moved", wide_strips, reset},
        {"inside a plain raster", "P2\n3 2\n255\n1 2 3\n4", reset},
    };
    for (const line_case& c : cases)
        EXPECT_EQ(test::both_outcomes(read_outcome_failing_after<float>(c.file), read_outcome_failing_after<double>(c.file)),
                  c.outcome)
            << c.name;
}

// Reading the memory of the reading process at address 0, which no process
// has, fails with EIO on the first read: the reader and both programs name
// the failure.
TEST(HostileInput, AFileWhoseFirstReadFailsIsNamed) {
    const std::string eio = "read error: Input/output error";
    const std::string in_process = read_outcome("/proc/self/mem");
    if (in_process.rfind("cannot open", 0) == 0) GTEST_SKIP() << "/proc/self/mem: " << in_process;
    EXPECT_EQ(in_process, eio);
    for (const std::string program : {GORSEL_EXECUTABLE, TAVIN_EXECUTABLE}) {
        auto run = test::run_program(program, {.answers = "/proc/self/mem\n"});
        EXPECT_EQ(run.exit_status, 2) << program;
        EXPECT_TRUE(test::ends_with(run.output, "cannot read input image \"/proc/self/mem\": " + eio + "\n"))
            << program << run.output;
    }
}

}  // namespace
