// Input files made to hurt a reader: header lines that never end, from a
// device that never sends a line feed and from a file that holds one line
// larger than the reader will hold. The reader must refuse them with a
// reason, holding no more than its bound, and both programs must say so and
// end with status 2.
#include <gtest/gtest.h>

#include <string>

#include "pgm.hpp"
#include "run_program.hpp"

namespace {

using test::scratch_directory;

const std::size_t longest_line = std::size_t{1} << 20;  // line feed included
const std::string too_long = "a header line is longer than 1048576 bytes";

std::string why_refused(const std::string& path) {
    grey::image_matrix<float> u = nullptr;
    long nx = 0, ny = 0;
    std::string why;
    if (grey::read_pgm(path, &u, &nx, &ny, &why)) {
        grey::disalloc_matrix(u, nx + 2, ny + 2);
        return "read";
    }
    return why;
}

struct line_case {
    const char* name;
    std::string file;
    std::string outcome;  // "read", or the reason of the refusal
};

TEST(HostileInput, HeaderLinesAreBounded) {
    const std::string comment_at_limit = "#" + std::string(longest_line - 2, 'c') + "\n";
    const line_case cases[] = {
        {"a comment line at the bound", "P5\n" + comment_at_limit + "1 1\n255\nx", "read"},
        {"a comment line one byte longer", "P5\n#" + comment_at_limit + "1 1\n255\nx", too_long},
        {"a magic line without end", std::string(3 * longest_line, 'P'), too_long},
        {"a size line padded with blanks", "P5\n" + std::string(longest_line, ' ') + "1 1\n255\nx", too_long},
        {"a maximum-value line without end", "P5\n1 1\n" + std::string(longest_line + 1, '9'), too_long},
        {"a maximum-value line at the bound, then the end", "P5\n1 1\n" + std::string(longest_line, '9'), "the raster is shorter than width x height bytes"},
    };
    for (const line_case& c : cases) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", c.file);
        EXPECT_EQ(why_refused(dir / "in.pgm"), c.outcome) << c.name;
    }
}

TEST(HostileInput, ADeviceThatNeverEndsALineIsRefused) { EXPECT_EQ(why_refused("/dev/zero"), too_long); }

TEST(HostileInput, BothProgramsReportANeverEndingHeader) {
    for (const std::string program : {GORSEL_PROGRAM, TAVIN_PROGRAM}) {
        auto run = test::run_program(program, {.answers = "/dev/zero\n"});
        EXPECT_EQ(run.exit_status, 2) << program;
        const std::string message = "input image:                      cannot read input image \"/dev/zero\": " + too_long + "\n";
        EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), message.size())), message) << program;
    }
}

}  // namespace
