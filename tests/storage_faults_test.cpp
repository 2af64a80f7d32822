// Every storage request of a whole run, made to fail one at a time. The runs
// use variants of gorsel and tavin whose k-th request fails (failing_storage/);
// a run without failure first tells how many requests there are and which
// routine makes each. Each failing run must print exactly that routine's line
// where the dialogue stands at that moment, end with status 1, print no
// statistics and write nothing: an existing output file stays as it was and a
// new one is never made. The run without failure, whose storage comes filled
// with other bytes than zero and guarded at its end, writes what the program
// itself writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/run_program.hpp"

namespace {

using test::read_file;
using test::run_program;
using test::scratch_directory;

const std::string input_prompt = "input image:                      ";
const std::string output_prompt = "output image:                     ";

// 4 x 3 pixels: reading it takes 1 + (4 + 2) requests, the pointer array
// and one column each, all made by alloc_matrix before the menu is shown.
const long nx = 4;
const std::string image = test::pgm(nx, 3, test::bytes({0, 9, 80, 255, 7, 7, 7, 200, 31, 0, 254, 1}));
const long read_requests = 1 + (nx + 2);

struct run_case {
    const char* name;
    std::string program;
    std::string answers;  // between the input name and the output name
    std::string plain;    // the program itself, whose storage is the C library's
};

std::vector<std::string> routines_in(const std::string& log) {
    std::vector<std::string> routines;
    std::ifstream in(log);
    long number = 0;
    std::string routine;
    while (in >> number >> routine) routines.push_back(routine);
    return routines;
}

test::run_result run_failing(const run_case& c, const std::string& directory, long failing, const std::string& log,
                             const std::string& output_name) {
    return run_program(c.program, {.answers = "in.pgm\n" + c.answers + output_name + "\n", .directory = directory,
                                   .environment = "FAILING_STORAGE=" + std::to_string(failing) + " " + log});
}

TEST(StorageFaults, EveryRequestOfEveryChoiceFailsCleanly) {
    const std::string gorsel = GORSEL_FAILING_STORAGE_EXECUTABLE, tavin = TAVIN_FAILING_STORAGE_EXECUTABLE;
    const run_case cases[] = {
        {"gorsel dilation", gorsel, "0\n1\n", GORSEL_EXECUTABLE},
        {"gorsel erosion", gorsel, "1\n1\n", GORSEL_EXECUTABLE},
        {"gorsel closing", gorsel, "2\n1\n", GORSEL_EXECUTABLE},
        {"gorsel opening", gorsel, "3\n1\n", GORSEL_EXECUTABLE},
        {"gorsel white top hat", gorsel, "4\n2\n", GORSEL_EXECUTABLE},
        {"gorsel black top hat", gorsel, "5\n1\n", GORSEL_EXECUTABLE},
        {"gorsel selfdual top hat", gorsel, "6\n1\n", GORSEL_EXECUTABLE},
        {"gorsel contrast enhancement", gorsel, "7\n1\n1.5\n", GORSEL_EXECUTABLE},
        {"gorsel outside the menu", gorsel, "8\n1\n", GORSEL_EXECUTABLE},
        {"tavin affine rescaling", tavin, "0\n-10\n300\n", TAVIN_EXECUTABLE},
        {"tavin gamma correction", tavin, "1\n2.2\n", TAVIN_EXECUTABLE},
        {"tavin histogram equalization", tavin, "2\n", TAVIN_EXECUTABLE},
        {"tavin outside the menu", tavin, "3\n", TAVIN_EXECUTABLE},
    };
    for (const run_case& c : cases) {
        scratch_directory dir, logs;
        test::write_file(dir / "in.pgm", image);
        test::write_file(dir / "old.pgm", "precious");
        const std::string log = logs / "requests";

        auto whole = run_failing(c, dir.path, 0, log, "counted.pgm");
        ASSERT_EQ(whole.exit_status, 0) << c.name << ": " << whole.output;
        auto plain = run_program(c.plain, {.answers = "in.pgm\n" + c.answers + "plain.pgm\n", .directory = dir.path});
        ASSERT_EQ(plain.exit_status, 0) << c.name << ": " << plain.output;
        EXPECT_TRUE(read_file(dir / "counted.pgm") == read_file(dir / "plain.pgm")) << c.name;
        std::remove((dir / "counted.pgm").c_str());
        std::remove((dir / "plain.pgm").c_str());
        const std::vector<std::string> routines = routines_in(log);
        ASSERT_GE(static_cast<long>(routines.size()), read_requests) << c.name;
        for (long k = 0; k < read_requests; ++k) EXPECT_EQ(routines[k], "alloc_matrix") << c.name << ", request " << k + 1;

        // The dialogue up to the input prompt while the image is read, up to
        // the empty line after the output name while the operation works.
        const std::string& said = whole.output;
        const std::string while_reading = said.substr(0, said.find(input_prompt) + input_prompt.size());
        const std::string while_working = said.substr(0, said.find(output_prompt) + output_prompt.size()) + "\n";

        for (long k = 1; k <= static_cast<long>(routines.size()); ++k) {
            const std::string output_name = k % 2 == 1 ? "old.pgm" : "new.pgm";
            auto run = run_failing(c, dir.path, k, log, output_name);
            const std::string& point = k <= read_requests ? while_reading : while_working;
            EXPECT_EQ(run.output, point + routines[k - 1] + ": not enough storage available\n")
                << c.name << ", request " << k << " of " << routines.size();
            EXPECT_EQ(run.exit_status, 1) << c.name << ", request " << k;
            EXPECT_EQ(read_file(dir / "old.pgm"), "precious") << c.name << ", request " << k;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"}))
                << c.name << ", request " << k;
        }
    }
}

// The operations of the command line alone, on an image large enough that
// the queues of the reconstruction take more than one block: each request
// failing ends the run with its routine's line on standard error, status 1,
// and no output file.
TEST(StorageFaults, EveryRequestOfTheCommandLineOperationsFailsCleanly) {
    const std::string gorsel = GORSEL_FAILING_STORAGE_EXECUTABLE;
    std::string raster;
    for (long k = 0; k < 24 * 20; ++k) raster.push_back(static_cast<char>((k * 7919 + k / 24 * 31) % 251));
    const std::string noisy = test::pgm(24, 20, raster);
    const std::vector<std::vector<std::string>> cases = {
        {"opening-by-reconstruction", "-m", "2"},
        {"closing-by-reconstruction", "-c", "4"},
        {"fill-holes"},
        {"h-maxima", "-H", "20"},
        {"h-minima", "-H", "0.5", "-c", "4"},
        {"regional-maxima"},
        {"regional-minima", "-c", "4"},
    };
    for (const std::vector<std::string>& words : cases) {
        scratch_directory dir, logs;
        test::write_file(dir / "in.pgm", noisy);
        const std::string log = logs / "requests";
        std::vector<std::string> arguments = words;
        arguments.insert(arguments.end(), {"in.pgm", "out.pgm"});
        auto whole = run_program(gorsel, {.arguments = arguments, .directory = dir.path,
                                          .environment = "FAILING_STORAGE=0 " + log, .capture_errors = true});
        ASSERT_EQ(whole.exit_status, 0) << words[0] << ": " << whole.errors;
        std::vector<std::string> to_standard_output = words;
        to_standard_output.emplace_back("in.pgm");
        auto plain = run_program(GORSEL_EXECUTABLE, {.arguments = to_standard_output, .directory = dir.path});
        EXPECT_TRUE(read_file(dir / "out.pgm") == plain.output) << words[0];
        std::remove((dir / "out.pgm").c_str());
        const std::vector<std::string> routines = routines_in(log);
        // The image and the marker as matrices, the queues as vectors.
        EXPECT_GE(std::count(routines.begin(), routines.end(), "alloc_matrix"), 2 * (1 + 24 + 2)) << words[0];
        EXPECT_GE(std::count(routines.begin(), routines.end(), "alloc_vector"), 1) << words[0];

        for (long k = 1; k <= static_cast<long>(routines.size()); ++k) {
            auto run = run_program(gorsel, {.arguments = arguments, .directory = dir.path,
                                            .environment = "FAILING_STORAGE=" + std::to_string(k) + " " + log,
                                            .capture_errors = true});
            EXPECT_EQ(run.errors, "gorsel: " + routines[k - 1] + ": not enough storage available\n")
                << words[0] << ", request " << k << " of " << routines.size();
            EXPECT_EQ(run.exit_status, 1) << words[0] << ", request " << k;
            EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{"in.pgm"}) << words[0] << ", request " << k;
        }
    }
}

// The other structuring elements on the command line: every request of
// the run fails in turn with its routine's line on standard error, exit
// status 1 and no output file, and the run without failure writes what the
// program itself writes. The image is taller than wide, so that the
// diagonal line takes its sheared copy.
TEST(StorageFaults, EveryRequestOfEveryElementFailsCleanly) {
    const std::string gorsel = GORSEL_FAILING_STORAGE_EXECUTABLE;
    std::string raster;
    for (long k = 0; k < 40 * 30; ++k) raster.push_back(static_cast<char>(k * 37 % 256));
    const std::vector<std::vector<std::string>> cases = {
        {"erosion", "-e", "disk:2"},
        {"dilation", "-e", "rectangle:5x1"},
        {"opening", "-e", "line:7,30"},
        {"selfdual-top-hat", "-e", "diamond:3"},
        {"contrast-enhancement", "-e", "line:9,-70", "-f", "1.5"},
        {"closing", "-e", "line:9,45"},
    };
    for (const std::vector<std::string>& words : cases) {
        const std::string name = words[0] + " " + words[2];
        scratch_directory dir, logs;
        test::write_file(dir / "in.pgm", test::pgm(30, 40, raster));
        const std::string log = logs / "requests";
        const auto run = [&](long failing, const std::string& output) {
            std::vector<std::string> arguments = words;
            arguments.insert(arguments.end(), {"in.pgm", output});
            return run_program(gorsel, {.arguments = arguments, .directory = dir.path,
                                        .environment = "FAILING_STORAGE=" + std::to_string(failing) + " " + log,
                                        .capture_errors = true});
        };
        const auto whole = run(0, "counted.pgm");
        ASSERT_EQ(whole.exit_status, 0) << name << ": " << whole.errors;
        std::vector<std::string> arguments = words;
        arguments.insert(arguments.end(), {"in.pgm", "plain.pgm"});
        const auto plain = run_program(GORSEL_EXECUTABLE, {.arguments = arguments, .directory = dir.path});
        ASSERT_EQ(plain.exit_status, 0) << name;
        EXPECT_TRUE(read_file(dir / "counted.pgm") == read_file(dir / "plain.pgm")) << name;
        std::remove((dir / "counted.pgm").c_str());
        std::remove((dir / "plain.pgm").c_str());
        const std::vector<std::string> routines = routines_in(log);
        // The image, then at least the scratch of the element's operator.
        ASSERT_GT(static_cast<long>(routines.size()), read_requests) << name;
        for (long k = 1; k <= static_cast<long>(routines.size()); ++k) {
            const auto failed = run(k, "new.pgm");
            EXPECT_EQ(failed.errors, "gorsel: " + routines[k - 1] + ": not enough storage available\n")
                << name << ", request " << k << " of " << routines.size();
            EXPECT_EQ(failed.exit_status, 1) << name << ", request " << k;
            EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm"})) << name << ", request " << k;
        }
    }
}

}  // namespace
