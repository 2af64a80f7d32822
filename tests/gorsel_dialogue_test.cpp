// gorsel driven as a user at a pipe drives it: answers in, the whole dialogue
// and the output file compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/address_space.hpp"
#include "tests/ramp_with_unit_mask.hpp"
#include "tests/run_program.hpp"

namespace {

using namespace std::string_literals;
using test::bytes;
using test::pgm;
using test::read_file;
using test::run_program;
using test::scratch_directory;
using test::write_file;

// Runs the gorsel executable as a process of its own in a scratch directory, feeds it prepared
// answers, and compares exit status, output and files with text put together here. The prompts,
// statistics and clamped raster are rebuilt independently, so even one changed space in the
// dialogue fails a test. Runs that succeed are expected to exit with 0, refused answers or files
// with 2, and exhausted storage with 1. The last test starts gorsel many times under rising memory
// limits, since the point of failure depends on the machine.
const std::string program = GORSEL_EXECUTABLE;

const std::string asterisks = "*************************************************\n";
const std::string banner = "\nMORPHOLOGY WITH SQUARE-SHAPED STRUCTURING ELEMENT\n\n" + asterisks + "\n" +
                           "    Grey-value morphology with a flat square structuring element of\n"
                           "    (2m+1) * (2m+1) pixels, for 8-bit binary PGM images (P5).\n"
                           "    Each run treats one image with one operation.\n\n"
                           "    The result is written as a new PGM file whose comment lines\n"
                           "    record the operation, the input image and the mask size.\n\n"
                           "    Values below 0 are written as 0, values above 255 as 255, and\n"
                           "    every other value with its fractional part dropped.\n\n" +
                           asterisks + "\n";
// The prompts carry no newline: answers come from a pipe and are not echoed, so in the captured
// output the next text follows a prompt on the same line.
const std::string input_prompt = "input image:                      ";
const std::string menu =
    "goal:                             \n"
    "  (0) dilation                    \n"
    "  (1) erosion                     \n"
    "  (2) closing                     \n"
    "  (3) opening                     \n"
    "  (4) white top hat               \n"
    "  (5) black top hat               \n"
    "  (6) selfdual top hat            \n"
    "  (7) contrast enhancement        \n";
const std::string choice_prompt = "your choice:                      ";
const std::string size_prompt = "size m of (2m+1) * (2m+1) mask:   ";
const std::string factor_prompt = "enhancement factor (>0)           ";
const std::string output_prompt = "output image:                     ";

// Everything gorsel says up to the empty line before the operator runs.
std::string questions(bool with_factor) {
    // The order is that of the answers a test must supply. The closing newline ends the line of
    // the output prompt, which nothing else would end.
    return banner + input_prompt + menu + choice_prompt + size_prompt + (with_factor ? factor_prompt : "") +
           output_prompt + "\n";
}

// The four statistics lines, computed here independently of the program.
std::string statistics(const std::vector<double>& values) {
    // The values must not be empty: the minimum is dereferenced and the mean divides by their
    // number.
    double low = *std::min_element(values.begin(), values.end());
    double high = *std::max_element(values.begin(), values.end());
    double sum = 0, squares = 0;
    for (double v : values) sum += v;
    // The mean has to be complete before the second pass. The variance divides by N, not N - 1:
    // for 10, 50, 200, 250 the mean is 127.5, the squares add up to 40075 and the variance is
    // 10018.75.
    double mean = sum / static_cast<double>(values.size());
    for (double v : values) squares += (v - mean) * (v - mean);
    char text[256];
    std::snprintf(text, sizeof text, "minimum:       %8.2f \nmaximum:       %8.2f \nmean:          %8.2f \nvariance:      %8.2f \n\n",
                  low, high, mean, squares / static_cast<double>(values.size()));
    return text;
}

std::string confirmation(const std::string& name) { return "output image " + name + " successfully written\n\n"; }

std::string clamped_raster(const std::vector<double>& values) {
    std::string raster;
    // The range is tested before the cast, so only values from 0 to 255 are truncated: -0.5 gives
    // 0, 254.9 gives 254 and 255.5 gives 255.
    for (double v : values) raster.push_back(static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v)));
    return raster;
}

const std::string ramp = pgm(3, 3, bytes({10, 20, 30, 40, 50, 60, 70, 80, 90}));

// The rows of a result one after the other, as the raster holds them.
std::vector<double> raster_order(const test::rows& image) {
    std::vector<double> values;
    for (const auto& row : image) values.insert(values.end(), row.begin(), row.end());
    return values;
}

TEST(GorselDialogue, EveryChoiceOnTheRampWithUnitMask) {
    for (const auto& c : test::ramp_cases) {
        // Only choice 7 asks for a factor, which adds one prompt, one answer and one comment line
        // to the file.
        const bool factor = c.choice == 7;
        const std::vector<double> result = raster_order(c.expected);
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        // Answers are matched to prompts by position alone. A factor line too many or too few
        // would shift the output name to another question.
        std::string answers = "ramp.pgm\n" + std::to_string(c.choice) + "\n1\n" + (factor ? "0.5\n" : "") + "out.pgm\n";
        auto run = run_program(program, {.answers = answers, .directory = dir.path});
        EXPECT_EQ(run.exit_status, 0) << c.operation;
        // The statistics are expected of the result before clamping, while the raster below holds
        // the clamped bytes; a result outside 0 to 255 would tell the two apart.
        EXPECT_EQ(run.output, questions(factor) + statistics(result) + confirmation("out.pgm")) << c.operation;
        // The 3 * 3 is the mask, 2 * 1 + 1 for m = 1; the 3 3 in the size line is the image, which
        // happens to have the same side.
        std::string header = "P5 \n# " + std::string(c.operation) +
                             "\n# initial image:   ramp.pgm\n# struct. element: square\n# size:            3 * 3\n" +
                             (factor ? "# enhancement:     0.50\n" : "") + "3 3 \n255\n";
        EXPECT_EQ(read_file(dir / "out.pgm"), header + clamped_raster(result)) << c.operation;
    }
}

// With m = 10 the window covers this whole image, and every operation of the
// menu changes it (the smallest value is above 0, the largest below 255), so
// a choice outside the menu taken as any of them would show.
TEST(GorselDialogue, ChoiceOutsideTheMenuKeepsTheImage) {
    // Whole numbers within 0 to 255 pass through clamped_raster unchanged, so the same list serves
    // as input, statistics and expected raster.
    const std::vector<double> values = {10, 50, 200, 250};
    // These are the nearest choices above and below the menu's 0 to 7. Neither may bring up the
    // factor prompt.
    for (const char* choice : {"8", "-1"}) {
        scratch_directory dir;
        write_file(dir / "four.pgm", pgm(2, 2, clamped_raster(values)));
        auto run = run_program(program, {.answers = std::string("four.pgm\n") + choice + "\n10\nout.pgm\n", .directory = dir.path});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output, questions(false) + statistics(values) + confirmation("out.pgm")) << choice;
        // With no operation applied, the line naming one is absent, yet the mask is still
        // recorded: 2 * 10 + 1 = 21.
        EXPECT_EQ(read_file(dir / "out.pgm"), "P5 \n# initial image:   four.pgm\n# struct. element: square\n"
                                              "# size:            21 * 21\n2 2 \n255\n" + clamped_raster(values))
            << choice;
    }
}

// The test appends the output name directly to the answers, so they must end with a newline. The
// comment lines are those between the P5 line and the size line.
struct answer_case {
    std::string answers;  // after the input name
    std::string comment_lines;
};

TEST(GorselDialogue, NumbersAreTakenFromTheStartOfTheAnswer) {
    // Whatever follows the number is ignored and leading blanks are skipped: "2.9" is choice 2,
    // "3abc" is choice 3, and "  2 and more" gives m = 2 and so a 5 * 5 mask.
    const answer_case cases[] = {
        {"2.9\n0\n", "# closing\n# initial image:   ramp.pgm\n# struct. element: square\n# size:            1 * 1\n"},
        {"3abc\n  2 and more\n", "# opening\n# initial image:   ramp.pgm\n# struct. element: square\n# size:            5 * 5\n"},
        {"7\n0\n12.25x\n", "# contrast enhancement\n# initial image:   ramp.pgm\n# struct. element: square\n"
                           "# size:            1 * 1\n# enhancement:     12.25\n"},
        {"7\n0\n1.5\n", "# contrast enhancement\n# initial image:   ramp.pgm\n# struct. element: square\n"
                        "# size:            1 * 1\n# enhancement:     1.50\n"},
        // The largest m whose 2m+1 still fits a long.
        {"1\n4611686018427387903\n", "# erosion\n# initial image:   ramp.pgm\n# struct. element: square\n"
                                     "# size:            9223372036854775807 * 9223372036854775807\n"},
    };
    for (const auto& c : cases) {
        scratch_directory dir;
        write_file(dir / "ramp.pgm", ramp);
        // The output name has no newline here, so the end of the input must also end an answer.
        auto run = run_program(program, {.answers = "ramp.pgm\n" + c.answers + "out.pgm", .directory = dir.path});
        EXPECT_EQ(run.exit_status, 0) << c.answers;
        std::string file = read_file(dir / "out.pgm");
        // Only the text ahead of the size line is compared. Were that line missing, find would
        // give npos and the whole file would be compared, which fails.
        EXPECT_EQ(file.substr(0, file.find("3 3 \n")), "P5 \n" + c.comment_lines) << c.answers;
    }
}

TEST(GorselDialogue, NamesAreUsedWholeAndMayBeTheSameFile) {
    scratch_directory dir;
    const std::string spaced = "my ramp image.pgm";
    write_file(dir / spaced, ramp);
    // Input and output share one name, so the image must be read completely before the file is
    // replaced.
    auto run = run_program(program, {.answers = spaced + "\n1\n1\n" + spaced + "\n", .directory = dir.path});
    EXPECT_EQ(run.exit_status, 0);
    // Erosion with m = 1 takes the smallest value in each window: the centre pixel sees all nine
    // and becomes 10, the last one sees 50, 60, 80 and 90 and becomes 50.
    EXPECT_EQ(run.output, questions(false) + statistics({10, 10, 20, 10, 10, 20, 40, 40, 50}) + confirmation(spaced));
    EXPECT_EQ(read_file(dir / spaced), "P5 \n# erosion\n# initial image:   my ramp image.pgm\n# struct. element: square\n"
                                       "# size:            3 * 3\n3 3 \n255\n" + bytes({10, 10, 20, 10, 10, 20, 40, 40, 50}));
}

TEST(GorselDialogue, ItsOwnOutputReadsBackWhateverTheNameLength) {
    scratch_directory dir;
    // The name has 154 characters, which makes the comment line recording it in first.pgm 173
    // characters long; the second run has to read past that line.
    const std::string long_name = std::string(150, 'n') + ".pgm";
    write_file(dir / long_name, ramp);
    // Choice 8 keeps the image, so any change in the raster would come from writing or reading.
    auto first = run_program(program, {.answers = long_name + "\n8\n0\nfirst.pgm\n", .directory = dir.path});
    ASSERT_EQ(first.exit_status, 0) << first.output;
    auto second = run_program(program, {.answers = "first.pgm\n8\n0\nsecond.pgm\n", .directory = dir.path});
    ASSERT_EQ(second.exit_status, 0) << second.output;
    std::string raster = bytes({10, 20, 30, 40, 50, 60, 70, 80, 90});
    std::string file = read_file(dir / "second.pgm");
    // The last nine bytes are the whole 3 x 3 raster. The header is left out of the comparison.
    EXPECT_EQ(file.substr(file.size() - 9), raster);
}

// An empty file field means that in.pgm is not created. The answers stop at the one that is
// refused, or at the output name when writing fails.
struct failure_case {
    std::string name;
    std::string file;     // content of in.pgm, if any
    std::string answers;
    std::string expected;  // what follows the banner
};

TEST(GorselDialogue, RefusedRunsSayWhyAndWriteNothing) {
    const std::string asked = input_prompt + menu + choice_prompt;
    // A literal holding a NUL needs the s suffix, as a conversion from a plain character pointer
    // would stop there: "1\0\n"s has three bytes. The messages must show such bytes escaped. For
    // the size, m = 4611686018427387904 is the first to be refused, since 2m + 1 would be
    // 9223372036854775809, above the largest long. The two rows with an unusable output path
    // expect statistics first, because writing is tried only after the operator has run.
    const failure_case cases[] = {
        {"missing input", "", "missing.pgm\n", input_prompt + "cannot read input image \"missing.pgm\": cannot open: No such file or directory\n"},
        {"broken header", "P5\n3\n255\n", "in.pgm\n", input_prompt + "cannot read input image \"in.pgm\": the size line does not begin with two integers\n"},
        {"short raster", "P5\n3 3\n255\nab", "in.pgm\n", input_prompt + "cannot read input image \"in.pgm\": the raster is shorter than width x height bytes\n"},
        {"m below 0", ramp, "in.pgm\n1\n-1\n", asked + size_prompt + "the answer to \"size m of (2m+1) * (2m+1) mask:\" must be 0 or more: \"-1\"\n"},
        {"2m+1 just beyond long", ramp, "in.pgm\n1\n4611686018427387904\n", asked + size_prompt + "the answer to \"size m of (2m+1) * (2m+1) mask:\" is too large: \"4611686018427387904\"\n"},
        {"2m+1 beyond long", ramp, "in.pgm\n1\n99999999999999999999\n", asked + size_prompt + "the answer to \"size m of (2m+1) * (2m+1) mask:\" is too large: \"99999999999999999999\"\n"},
        {"empty output name", ramp, "in.pgm\n1\n1\n\n", asked + size_prompt + output_prompt + "the answer to \"output image:\" is no file name: \"\"\n"},
        {"NUL in the output name", ramp, "in.pgm\n1\n1\nout\0.pgm\n"s, asked + size_prompt + output_prompt + "the answer to \"output image:\" holds a NUL byte: \"out\\0.pgm\"\n"},
        {"NUL in the input name", ramp, "in.pgm\0x\n"s, input_prompt + "the answer to \"input image:\" holds a NUL byte: \"in.pgm\\0x\"\n"},
        {"NUL after the choice", ramp, "in.pgm\n1\0\n"s, asked + "the answer to \"your choice:\" holds a NUL byte: \"1\\0\"\n"},
        {"control bytes in the input name", "", "x\x1b]0;owned\x07.pgm\n",
         input_prompt + "cannot read input image \"x\\x1b]0;owned\\a.pgm\": cannot open: No such file or directory\n"},
        {"control bytes in the choice", ramp, "in.pgm\n\x1b[2J\n", asked + "the answer to \"your choice:\" is not a number: \"\\x1b[2J\"\n"},
        {"output directory missing", ramp, "in.pgm\n1\n1\nnone/out.pgm\n",
         asked + size_prompt + output_prompt + "\n" + statistics({10, 10, 20, 10, 10, 20, 40, 40, 50}) +
             "cannot write output image \"none/out.pgm\": cannot create: No such file or directory\n"},
        {"output is a directory", ramp, "in.pgm\n1\n1\n.\n",
         asked + size_prompt + output_prompt + "\n" + statistics({10, 10, 20, 10, 10, 20, 40, 40, 50}) +
             "cannot write output image \".\": it is a directory\n"},
    };
    for (const auto& c : cases) {
        scratch_directory dir;
        if (!c.file.empty()) write_file(dir / "in.pgm", c.file);
        auto run = run_program(program, {.answers = c.answers, .directory = dir.path});
        EXPECT_EQ(run.exit_status, 2) << c.name;
        EXPECT_EQ(run.output, banner + c.expected) << c.name;
        // The complete directory listing is compared, so a partial output or a leftover temporary
        // file under whatever name fails the test too.
        const std::vector<std::string> only_input = c.file.empty() ? std::vector<std::string>{} : std::vector<std::string>{"in.pgm"};
        EXPECT_EQ(test::directory_entries(dir.path), only_input) << c.name << ": a file was written";
    }
}

TEST(GorselDialogue, FullDiskLeavesTheOldFileWhole) {
    scratch_directory dir;
    const std::string big_raster(200 * 200, 'x');
    write_file(dir / "in.pgm", pgm(200, 200, big_raster));
    write_file(dir / "old.pgm", "precious");
    // A file size limit stands in for the full disk. All four limits lie below the 40000 raster
    // bytes, so no run can finish: 10 and 100 stop the write within the header, 20000 and 39000
    // within the raster.
    for (rlim_t limit : {rlim_t{10}, rlim_t{100}, rlim_t{20000}, rlim_t{39000}}) {
        auto run = run_program(program, {.answers = "in.pgm\n1\n1\nold.pgm\n", .directory = dir.path, .file_size_limit = limit});
        EXPECT_EQ(run.exit_status, 2) << limit;
        EXPECT_NE(run.output.find("cannot write output image \"old.pgm\": cannot write: File too large\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("successfully written"), std::string::npos);
        // The old content survives only if the new image is not written straight into old.pgm.
        EXPECT_EQ(read_file(dir / "old.pgm"), "precious");
        EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"in.pgm", "old.pgm"})) << "temporary file left behind";
    }
}

// Finds, by raising an address-space limit step by step from the least
// under which gorsel runs the same dialogue on an image of one pixel, the
// runs in which storage runs out while the image is read and while the
// operator works (its matrices or its scratch), up to the first that has
// all it needs.
TEST(GorselDialogue, ExhaustedStorageEndsTheRunWithStatusOne) {
    if (test::under_address_sanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit set here";
    scratch_directory dir;
    const long side = 1500;  // a 9 MB matrix: far above what the program needs to start
    write_file(dir / "in.pgm", pgm(side, side, std::string(side * side, '\x40')));
    write_file(dir / "out.pgm", "precious");
    write_file(dir / "pixel.pgm", pgm(1, 1, "\x40"));
    // The one-pixel run gives the same choice, mask and factor as the large one, so limits from
    // here on suffice for start-up and dialogue, and later failures come from the size of the
    // image. It writes to a file of its own, leaving out.pgm alone.
    const rlim_t start = test::least_address_space(
        program, {.answers = "pixel.pgm\n7\n2\n1\npixel_out.pgm\n", .directory = dir.path, .capture_errors = true},
        [](const test::run_result& run) { return run.exit_status == 0; });
    ASSERT_GT(start, 0u) << "gorsel does not treat one pixel even with 1 GiB";
    // The image, the copy that contrast enhancement takes, the scratch of
    // erosion and dilation and the workers' stacks, with room to spare.
    const rlim_t matrix = (side + 2) * (side + 2) * sizeof(float);
    // A bound on the search, so that the loop ends even if no run succeeds. One matrix takes 1502
    // * 1502 * 4 = 9024016 bytes.
    const rlim_t most = start + 3 * matrix + test::worker_stacks() + 32 * test::mib;
    const std::string read_failure = banner + input_prompt + "alloc_matrix: not enough storage available\n";
    const std::string asked = banner + input_prompt + menu + choice_prompt + size_prompt + factor_prompt + output_prompt + "\n";
    bool saw_read_failure = false, saw_operator_failure = false, saw_success = false;
    // A step of 1 MiB is small against a matrix of about 9 MB, so the limits cannot jump over the
    // stage at which one is allocated.
    for (rlim_t limit = start; limit <= most && !saw_success; limit += test::mib) {
        auto run = run_program(program, {.answers = "in.pgm\n7\n2\n1\nout.pgm\n", .directory = dir.path,
                                         .address_space_limit = limit});
        const std::string where = std::to_string(limit / 1024) + " KiB, " + std::to_string((limit - start) / 1024) +
                                  " KiB above one pixel's run";
        if (run.exit_status == 0) {
            saw_success = true;
            continue;
        }
        EXPECT_EQ(run.exit_status, 1) << where << ": " << run.output.substr(0, 400);
        // The two failures are told apart by how far the dialogue got: the image is read right
        // after its name is given, before the menu, while the operator starts only after the last
        // prompt.
        if (run.output == read_failure) saw_read_failure = true;
        else if (run.output == asked + "alloc_matrix: not enough storage available\n" ||
                 run.output == asked + "alloc_vector: not enough storage available\n")
            saw_operator_failure = true;
        else ADD_FAILURE() << where << ": unexpected output " << run.output.substr(std::min(run.output.size(), banner.size()));
        // Checked after failed runs only, as the successful one replaces out.pgm.
        EXPECT_EQ(read_file(dir / "out.pgm"), "precious") << where;
    }
    // Without these checks the test could pass although no limit had hit one of the two stages.
    EXPECT_TRUE(saw_read_failure);
    EXPECT_TRUE(saw_operator_failure);
    EXPECT_TRUE(saw_success) << "no run succeeded up to " << (most - start) / test::mib << " MiB above one pixel's run";
}

}  // namespace
