// gorsel's reconstruction operations called as a script calls them: the
// whole file each writes, its comment lines with the connectivity and H,
// and the refusal of every option that does not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/run_program.hpp"

namespace {

using test::bytes;
using test::read_file;
using test::run_program;
using test::scratch_directory;
using test::write_file;

// A dark ring on a bright frame around a middle pixel brighter than the
// ring: a hole, a regional minimum, a regional maximum and a dome of 4.
const std::string ring_raster = bytes({
    9, 9, 9, 9, 9,  //
    9, 1, 1, 1, 9,  //
    9, 1, 5, 1, 9,  //
    9, 1, 1, 1, 9,  //
    9, 9, 9, 9, 9,  //
});

// A hole walled in on its four sides and open at its corners.
const std::string corner_raster = bytes({
    1, 1, 1, 1,  //
    1, 5, 5, 1,  //
    1, 5, 0, 5,  //
    1, 1, 5, 1,  //
});

// The element these tests expect when no -e is given. Where an operation uses an element, its two
// lines come ahead of the connectivity line, and the dialogue test at the end expects the same two
// lines.
const std::string square = "# struct. element: square\n# size:            3 * 3\n";

// One run that must succeed: the arguments, the bytes stored as in.pgm beforehand and the bytes
// out.pgm must hold afterwards. Both files are kept whole, header and raster, in strings that may
// contain zero bytes.
struct output_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input, output;
};

// The comment lines after the initial image's line.
std::string tail_comments(const std::string& connectivity, const std::string& height = "") {
    // The padding after the colon is part of what is compared, since the tests match files byte
    // for byte.
    std::string text = "# connectivity:    " + connectivity + "\n";
    // The height is expected as it was typed, "0.5" staying "0.5". An empty height leaves the line
    // out, for the operations that take no H.
    if (!height.empty()) text += "# height:          " + height + "\n";
    return text;
}

// Builds the whole expected file. after_input goes in unchanged between the initial image's line
// and the size, so each line in it must bring its own line end; maxval is text because it is only
// copied into the header.
std::string file_of(const std::string& name, const std::string& after_input, long nx, long ny,
                    const std::string& raster, const std::string& maxval = "255") {
    // The blanks after P5 and after ny belong to the output format and are absent from the
    // hand-written 16-bit input below. A 5 x 5 result thus has the size line "5 5 ", then "255",
    // then 25 raster bytes.
    return "P5 \n# " + name + "\n# initial image:   in.pgm\n" + after_input + std::to_string(nx) + " " +
           std::to_string(ny) + " \n" + maxval + "\n" + raster;
}

TEST(ReconstructionCommandLine, EachOperationWritesItsResultAndRecordsItsParameters) {
    const std::string ring = test::pgm(5, 5, ring_raster);
    const std::string corner = test::pgm(4, 4, corner_raster);
    // 16-bit samples: the regional extrema are written as the file's maxval.
    const std::string deep = "P5\n3 1\n1000\n" + bytes({0, 7, 3, 232, 0, 7});
    // The rasters can be worked out by hand. With H = 3, h-maxima starts from the ring image less
    // 3: the frame 9 gives 6, the middle 5 gives 2, and the dark ring, at -2, is raised again to
    // its own 1. With H = 0.5 the frame is 8.5 and the middle 4.5, written as 8 and 4. In the
    // 16-bit case the bytes 3, 232 are 3 * 256 + 232 = 1000, the maxval. Cases without -c expect
    // connectivity 8.
    const std::vector<output_case> cases = {
        {"fill-holes", {"fill-holes", "in.pgm", "out.pgm"}, ring,
         file_of("fill holes", tail_comments("8"), 5, 5, std::string(25, 9))},
        {"fill-holes through the cross", {"fill-holes", "-c", "4", "in.pgm", "out.pgm"}, corner,
         file_of("fill holes", tail_comments("4"), 4, 4, bytes({1, 1, 1, 1, 1, 5, 5, 1, 1, 5, 5, 5, 1, 1, 5, 1}))},
        {"fill-holes through the corners", {"fill-holes", "--connectivity=8", "in.pgm", "out.pgm"}, corner,
         file_of("fill holes", tail_comments("8"), 4, 4, bytes({1, 1, 1, 1, 1, 5, 5, 1, 1, 5, 1, 5, 1, 1, 5, 1}))},
        {"h-maxima", {"h-maxima", "-H", "3", "in.pgm", "out.pgm"}, ring,
         file_of("h-maxima", tail_comments("8", "3"), 5, 5,
                 bytes({6, 6, 6, 6, 6, 6, 1, 1, 1, 6, 6, 1, 2, 1, 6, 6, 1, 1, 1, 6, 6, 6, 6, 6, 6}))},
        {"h-maxima by a fraction, written truncated", {"h-maxima", "--height", "0.5", "-c4", "in.pgm", "out.pgm"}, ring,
         file_of("h-maxima", tail_comments("4", "0.5"), 5, 5,
                 bytes({8, 8, 8, 8, 8, 8, 1, 1, 1, 8, 8, 1, 4, 1, 8, 8, 1, 1, 1, 8, 8, 8, 8, 8, 8}))},
        {"h-minima", {"h-minima", "-H3", "in.pgm", "out.pgm"}, ring,
         file_of("h-minima", tail_comments("8", "3"), 5, 5,
                 bytes({9, 9, 9, 9, 9, 9, 4, 4, 4, 9, 9, 4, 5, 4, 9, 9, 4, 4, 4, 9, 9, 9, 9, 9, 9}))},
        {"regional-maxima", {"regional-maxima", "in.pgm", "out.pgm"}, ring,
         file_of("regional maxima", tail_comments("8"), 5, 5,
                 bytes({255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 0, 255, 255, 255,
                        255, 255, 255}))},
        {"regional-minima", {"regional-minima", "-c", "4", "in.pgm", "out.pgm"}, ring,
         file_of("regional minima", tail_comments("4"), 5, 5,
                 bytes({0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0}))},
        {"regional-maxima of 16-bit samples", {"regional-maxima", "in.pgm", "out.pgm"}, deep,
         file_of("regional maxima", tail_comments("8"), 3, 1, bytes({0, 0, 3, 232, 0, 0}), "1000")},
        {"opening-by-reconstruction", {"opening-by-reconstruction", "in.pgm", "out.pgm"}, ring,
         file_of("opening by reconstruction", square + tail_comments("8"), 5, 5, std::string(25, 1))},
        // The diamond of radius 1 is the cross, which, clipped to the image,
        // leaves the frame's corners standing: the whole frame comes back
        // from them, and the middle pixel, narrower than the cross, is gone.
        {"opening-by-reconstruction with an element", {"opening-by-reconstruction", "-e", "diamond:1", "in.pgm", "out.pgm"},
         ring,
         file_of("opening by reconstruction", "# struct. element: diamond\n# size:            3 * 3\n" + tail_comments("8"),
                 5, 5, bytes({9, 9, 9, 9, 9, 9, 1, 1, 1, 9, 9, 1, 1, 1, 9, 9, 1, 1, 1, 9, 9, 9, 9, 9, 9}))},
        {"closing-by-reconstruction", {"closing-by-reconstruction", "-m", "1", "in.pgm", "out.pgm"}, ring,
         file_of("closing by reconstruction", square + tail_comments("8"), 5, 5,
                 bytes({9, 9, 9, 9, 9, 9, 5, 5, 5, 9, 9, 5, 5, 5, 9, 9, 5, 5, 5, 9, 9, 9, 9, 9, 9}))},
    };
    for (const output_case& c : cases) {
        // A new directory for each case, so that an out.pgm found there can only come from this
        // run.
        scratch_directory dir;
        write_file(dir / "in.pgm", c.input);
        // The program runs inside the directory, which lets the arguments and the expected
        // "initial image" line use the bare name in.pgm, whatever the directory is called.
        auto run = run_program(GORSEL_EXECUTABLE, {.arguments = c.arguments, .directory = dir.path, .capture_errors = true});
        EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.errors;
        // A successful run must also be silent on standard error, so a stray warning fails the
        // case even when the file is right.
        EXPECT_EQ(run.errors, "") << c.name;
        EXPECT_EQ(read_file(dir / "out.pgm"), c.output) << c.name;
    }
}

struct refusal_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;  // the one line on standard error
};

// Ends the messages about a bad value only. A missing H, or an option that does not belong to the
// operation, gets a line without it.
const std::string help = "; gorsel --help tells how to call it\n";

TEST(ReconstructionCommandLine, EveryOptionThatDoesNotFitIsRefusedWithOneLine) {
    // Messages name the short option even when the long one was given: --connectivity=0 is
    // reported as -c. "eight" is refused as no number, while "nan" and "inf" do parse and are
    // refused as not finite. So is 1e39, which a double could hold but a float, ending near
    // 3.4e38, cannot.
    const std::vector<refusal_case> cases = {
        {"a connectivity of 6", {"fill-holes", "-c", "6", "in.pgm", "out.pgm"},
         "gorsel: the value of -c must be 4 or 8: \"6\"" + help},
        {"a connectivity of 0", {"h-maxima", "-H", "2", "--connectivity=0", "in.pgm", "out.pgm"},
         "gorsel: the value of -c must be 4 or 8: \"0\"" + help},
        {"a connectivity in words", {"regional-maxima", "-c", "eight", "in.pgm", "out.pgm"},
         "gorsel: the value of -c is not a number: \"eight\"" + help},
        {"no H", {"h-maxima", "in.pgm", "out.pgm"}, "gorsel: h-maxima needs -H H\n"},
        {"no H for the minima", {"h-minima", "-c", "4", "in.pgm", "out.pgm"}, "gorsel: h-minima needs -H H\n"},
        {"a negative H", {"h-maxima", "-H", "-1", "in.pgm", "out.pgm"},
         "gorsel: the value of -H must be 0 or more: \"-1\"" + help},
        {"an infinite H", {"h-minima", "-H", "inf", "in.pgm", "out.pgm"},
         "gorsel: the value of -H must be a finite number: \"inf\"" + help},
        {"an H beyond every float", {"h-maxima", "-H", "1e39", "in.pgm", "out.pgm"},
         "gorsel: the value of -H must be a finite number: \"1e39\"" + help},
        {"an H that is no number", {"h-maxima", "-H", "nan", "in.pgm", "out.pgm"},
         "gorsel: the value of -H must be a finite number: \"nan\"" + help},
        {"H for erosion", {"erosion", "-H", "2", "in.pgm", "out.pgm"}, "gorsel: -H is not for erosion\n"},
        {"H for an opening by reconstruction", {"opening-by-reconstruction", "-H", "2", "in.pgm", "out.pgm"},
         "gorsel: -H is not for opening-by-reconstruction\n"},
        {"a connectivity for opening", {"opening", "-c", "4", "in.pgm", "out.pgm"}, "gorsel: -c is not for opening\n"},
        {"a mask for fill-holes", {"fill-holes", "-m", "2", "in.pgm", "out.pgm"}, "gorsel: -m is not for fill-holes\n"},
        {"an element for fill-holes", {"fill-holes", "-e", "disk:1", "in.pgm", "out.pgm"},
         "gorsel: -e is not for fill-holes\n"},
        {"an element for h-minima", {"h-minima", "-H", "1", "--element=square:1", "in.pgm", "out.pgm"},
         "gorsel: -e is not for h-minima\n"},
        {"a mask for the regional maxima", {"regional-maxima", "-m", "1", "in.pgm", "out.pgm"},
         "gorsel: -m is not for regional-maxima\n"},
        {"a factor for h-maxima", {"h-maxima", "-H", "1", "-f", "2", "in.pgm", "out.pgm"},
         "gorsel: -f is for contrast-enhancement only, not for h-maxima\n"},
    };
    for (const refusal_case& c : cases) {
        scratch_directory dir;
        // The input is valid in every case, which leaves the arguments as the only reason to
        // refuse.
        write_file(dir / "in.pgm", test::pgm(5, 5, ring_raster));
        auto run = run_program(GORSEL_EXECUTABLE, {.arguments = c.arguments, .directory = dir.path, .capture_errors = true});
        // Status 2 marks a wrong call; a run that fails for want of storage ends with 1, as the
        // last test expects.
        EXPECT_EQ(run.exit_status, 2) << c.name;
        EXPECT_EQ(run.errors, c.error) << c.name;
        EXPECT_EQ(run.output, "") << c.name;
        // Comparing the whole listing catches an output file under any name, not just out.pgm.
        EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{"in.pgm"}) << c.name << ": a file was written";
    }
}

// The dialogue's menu knows none of them: the number after the last menu
// line still runs no operation.
TEST(ReconstructionCommandLine, TheDialoguesMenuIsUnchanged) {
    scratch_directory dir;
    write_file(dir / "in.pgm", test::pgm(5, 5, ring_raster));
    // Without arguments the program asks its questions, and the answers arrive in this order:
    // input name, operation number, element size, output name. 8 is one past the last menu line.
    auto run = run_program(GORSEL_EXECUTABLE, {.answers = "in.pgm\n8\n1\nout.pgm\n", .directory = dir.path});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.output.find("  (7) contrast enhancement"), std::string::npos);
    // The parentheses matter: they look for a menu entry, not for any 8 in the output.
    EXPECT_EQ(run.output.find("(8)"), std::string::npos);
    EXPECT_EQ(run.output.find("reconstruction"), std::string::npos);
    // The pixels come back unchanged and no line names an operation, which is why file_of, which
    // always writes one, does not serve here.
    EXPECT_EQ(read_file(dir / "out.pgm"), "P5 \n# initial image:   in.pgm\n" + square + "5 5 \n255\n" + ring_raster);
}

// On three threads an image of 128 x 128 is cut into bands of columns,
// whose queues and edge copies come in one request before the work is
// shared out: that request failing, as each other one, ends the run with
// its routine's line, status 1 and no output file.
TEST(ReconstructionCommandLine, EveryRequestOfTheBandsOnThreeThreadsFailsCleanly) {
    constexpr long n = 128;
    std::string raster;
    // A fixed pattern of values from 0 to 250, shifted by 31 from row to row so that rows differ:
    // k = 0 gives 0, k = 1 gives 7919 % 251 = 138, and the second row starts at k = 128 with 125.
    for (long k = 0; k < n * n; ++k) raster.push_back(static_cast<char>((k * 7919 + k / n * 31) % 251));
    // Set in the test's own process, from which the programs started below inherit it.
    setenv("GREY_THREADS", "3", 1);
    // The log has a directory of its own, or it would show up in the listing that must hold in.pgm
    // alone.
    scratch_directory dir, logs;
    write_file(dir / "in.pgm", test::pgm(n, n, raster));
    const std::string log = logs / "requests";
    const std::vector<std::string> arguments = {"fill-holes", "in.pgm", "out.pgm"};
    // Requests are numbered from 1, so 0 lets all of them succeed: this run only records which
    // routine made each one.
    auto whole = run_program(GORSEL_FAILING_STORAGE_EXECUTABLE,
                             {.arguments = arguments, .directory = dir.path, .environment = "FAILING_STORAGE=0 " + log});
    ASSERT_EQ(whole.exit_status, 0);
    // The complete run leaves a result behind; it has to go before the failing runs are checked
    // for having written none.
    std::remove((dir / "out.pgm").c_str());
    std::vector<std::string> routines;
    {
        std::ifstream in(log);
        long number = 0;
        // The number only has to be read past: the order of the lines already puts request k at
        // routines[k - 1].
        std::string routine;
        while (in >> number >> routine) routines.push_back(routine);
    }
    // The image and the marker as matrices, the bands' block as a vector.
    EXPECT_GE(std::count(routines.begin(), routines.end(), "alloc_matrix"), 2 * (1 + n + 2));
    // Both counts are lower bounds, with n = 128 at least 2 * 131 = 262 matrix requests. They
    // guard the loop below, which could otherwise pass without having failed the bands' block at
    // all.
    EXPECT_GE(std::count(routines.begin(), routines.end(), "alloc_vector"), 1);
    // One run for each recorded request, the k-th failing in run k. This relies on the program
    // making its requests in the same order every time.
    for (std::size_t k = 1; k <= routines.size(); ++k) {
        auto run = run_program(GORSEL_FAILING_STORAGE_EXECUTABLE,
                               {.arguments = arguments, .directory = dir.path,
                                .environment = "FAILING_STORAGE=" + std::to_string(k) + " " + log,
                                .capture_errors = true});
        // The message must name the very routine recorded for this request, which also shows that
        // the intended request failed and not another.
        EXPECT_EQ(run.errors, "gorsel: " + routines[k - 1] + ": not enough storage available\n")
            << "request " << k << " of " << routines.size();
        EXPECT_EQ(run.exit_status, 1) << "request " << k;
        EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{"in.pgm"}) << "request " << k;
    }
    // The variable would otherwise stay set for tests that run later in the same process.
    unsetenv("GREY_THREADS");
}

}  // namespace
