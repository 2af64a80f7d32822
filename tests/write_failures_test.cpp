// Output that cannot be written, for both programs: a file-size limit at every
// kind of point of the output (inside the header, at its end, inside the
// raster, at the edges of the program's 64 KiB write buffer, one byte short),
// a full device, a directory without write permission, and a name that is a
// directory. Each must end the run with one line naming the output and the
// reason, status 2, no confirmation, any existing file byte for byte as it
// was and no temporary file left beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using test::read_file;
using test::run_program;
using test::scratch_directory;

struct program_case {
    const char* name;
    std::string program;
    std::string answers;  // between the input name and the output name
};

const program_case programs[] = {
    {"gorsel", GORSEL_PROGRAM, "1\n1\n"},
    {"tavin", TAVIN_PROGRAM, "2\n"},
};

// Larger than the write buffer, so that the raster goes out in two writes.
const long nx = 300, ny = 250;
const std::string image = test::pgm(nx, ny, std::string(nx * ny, '\x55'));

std::string refusal(const std::string& name, const std::string& reason) {
    return "cannot write output image \"" + name + "\": " + reason + "\n";
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(WriteFailures, FileSizeLimitAnywhereInTheOutputLeavesEveryFileAsItWas) {
    for (const program_case& p : programs) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", image);
        test::write_file(dir / "old.pgm", "precious");
        auto whole = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "reference.pgm\n", .directory = dir.path});
        ASSERT_EQ(whole.exit_status, 0) << p.name << whole.output;
        const rlim_t total = read_file(dir / "reference.pgm").size();
        const rlim_t header = total - nx * ny;
        const std::vector<std::string> files = test::directory_entries(dir.path);

        for (rlim_t limit : {rlim_t{0}, rlim_t{1}, header - 1, header, header + 1, rlim_t{65535}, rlim_t{65536},
                             rlim_t{65537}, total - 1}) {
            // An existing file, a new name, and the input itself.
            for (const std::string name : {"old.pgm", "new.pgm", "in.pgm"}) {
                auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + name + "\n",
                                                   .directory = dir.path, .file_size_limit = limit});
                std::string where = std::string(p.name) + " writing " + name + " limited to " + std::to_string(limit);
                EXPECT_EQ(run.exit_status, 2) << where;
                EXPECT_TRUE(ends_with(run.output, refusal(name, "cannot write: File too large"))) << where << run.output;
                EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << where;
                EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << where;
                EXPECT_EQ(read_file(dir / "in.pgm"), image) << where;
                EXPECT_EQ(test::directory_entries(dir.path), files) << where;
            }
        }
        // Exactly the size of the output is enough.
        auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + "old.pgm\n", .directory = dir.path,
                                           .file_size_limit = total});
        EXPECT_EQ(run.exit_status, 0) << p.name << run.output;
        EXPECT_EQ(read_file(dir / "old.pgm"), read_file(dir / "reference.pgm")) << p.name;
    }
}

struct target_case {
    const char* name;
    std::string output_name;
    std::string reason;
};

TEST(WriteFailures, UnwritableTargetsAreRefusedAndLeaveNothing) {
    const target_case targets[] = {
        {"a full device", "/dev/full", "cannot write: No space left on device"},
        {"an existing file in a directory without write permission", "locked/old.pgm", "cannot create: Permission denied"},
        {"a new file in a directory without write permission", "locked/new.pgm", "cannot create: Permission denied"},
        {"the current directory", ".", "it is a directory"},
        {"a directory", "locked", "it is a directory"},
        {"a directory named with a slash", "locked/", "it is a directory"},
    };
    for (const program_case& p : programs) {
        for (const target_case& t : targets) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", image);
            mkdir((dir / "locked").c_str(), 0755);
            test::write_file(dir / "locked/old.pgm", "precious");
            chmod((dir / "locked").c_str(), 0555);
            auto run = run_program(p.program, {.answers = "in.pgm\n" + p.answers + t.output_name + "\n",
                                               .directory = dir.path, .obey_permissions = true});
            std::string where = std::string(p.name) + " writing " + t.name;
            EXPECT_EQ(run.exit_status, 2) << where;
            EXPECT_TRUE(ends_with(run.output, refusal(t.output_name, t.reason))) << where << ": " << run.output;
            EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << where;
            EXPECT_EQ(test::directory_entries(dir / "locked"), std::vector<std::string>{"old.pgm"}) << where;
            EXPECT_EQ(read_file(dir / "locked/old.pgm"), "precious") << where;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "locked"})) << where;
        }
    }
}

}  // namespace
