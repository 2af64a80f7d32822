// tavin run as a user at a pipe would run it: the answers on standard input,
// the whole dialogue and the output file compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/run_program.hpp"

using test::bytes;
using test::pgm;

namespace {

// Each expected dialogue starts with this text, the failed run's included, so a changed blank or
// line break in the program's greeting fails both tests that use it directly or through
// dialogue_until_work.
const std::string banner =
    "\n"
    "POINT TRANSFORMATIONS\n"
    "\n"
    "*************************************************\n"
    "\n"
    "    Point transformations of 8-bit binary PGM images (P5): affine\n"
    "    rescaling, gamma correction and histogram equalization, each\n"
    "    computed once per grey value into a table of 256 entries.\n"
    "\n"
    "    Each run treats one image with one transformation; the result\n"
    "    is written as a new PGM file whose comment lines record it.\n"
    "\n"
    "    Values are written with their fractional part dropped and taken\n"
    "    modulo 256, without clamping: 256 is written as 0, -1 as 255.\n"
    "\n"
    "*************************************************\n"
    "\n";

// The prompts are padded to one width and end without a line break. Answers that come through a
// pipe are not echoed, so in the captured output the next text follows a prompt on the same line.
const std::string input_prompt = "input image:                      ";
const std::string menu =
    "available point transformations:\n"
    "(0) affine rescaling\n"
    "(1) gamma correction\n"
    "(2) histogram equalization\n";
const std::string choice_prompt = "your choice:                      ";
const std::string smallest_prompt = "smallest grey value:              ";
const std::string largest_prompt = "largest  grey value:              ";
const std::string gamma_prompt = "gamma correction factor:          ";
const std::string output_prompt = "output image:                     ";

// Everything tavin says up to the empty line after the output name, given
// the parameter prompts that the choice asks.
std::string dialogue_until_work(const std::string& parameter_prompts) {
    // The last line break is the empty line after the output name. For a choice that asks no
    // parameters the argument is empty, and the output prompt follows the choice directly.
    return banner + input_prompt + menu + choice_prompt + parameter_prompts + output_prompt + "\n";
}

// A file name with blanks, which the comment line must echo as typed.
const std::string input_name = "grey  image 1.pgm";
// The two blanks inside the name show up here unchanged; a program that read the name only up to
// its first blank, or merged blanks, would fail both to open the file and to match this line.
const std::string input_comment = "# input image:  " + input_name + "\n";

// An image whose grey values span 0..255, so rescaling to a and b uses slope (b - a) / 255.
const std::string full_range = bytes({0, 10, 35, 127, 128, 200, 254, 255});

// One run of the dialogue. Both rasters hold nx * ny bytes, one a pixel, in file order.
struct dialogue_case {
    const char* name;
    long nx, ny;
    std::string raster;
    // Each answer carries its own line break, since the output name is appended directly.
    std::string answers;  // from the choice on, before the output name
    // Empty where the choice asks nothing further, as for equalization and for numbers outside the
    // menu.
    std::string parameter_prompts;
    std::string comments;  // after the input image line
    std::string expected_raster;
};

TEST(TavinDialogue, EachChoiceWritesItsPromptsCommentsAndBytes) {
    const std::string rescale_prompts = smallest_prompt + largest_prompt;
    // Rescaling starts from the image's own extremes: on 0..255 to 0..510 the slope is 2, so 200
    // becomes 400 and is written as 400 - 256 = 144. With 0..25 the slope is 10.2 and 10 gives
    // 102; since fractions are dropped, a result a hair below 255 for grey value 25 would show as
    // 254. Equalizing 0, 100, 0, 200 counts 2, 3 and 4 of 4 pixels up to each level, hence 128 -
    // 1, 192 - 1 and 256 - 1.
    const std::vector<dialogue_case> cases = {
        {"rescale 0..255 to 0..255 keeps every byte", 4, 2, full_range, "0\n0\n255\n", rescale_prompts,
         "# affine rescaling\n# a:   0.00\n# b: 255.00\n", full_range},
        {"rescale to 0..510 wraps 400 to 144", 4, 2, full_range, "0\n0\n510\n", rescale_prompts,
         "# affine rescaling\n# a:   0.00\n# b: 510.00\n", bytes({0, 20, 70, 254, 0, 144, 252, 254})},
        {"rescale to -100..155 wraps -100 to 156", 4, 2, full_range, "0\n-100\n155\n", rescale_prompts,
         "# affine rescaling\n# a: -100.00\n# b: 155.00\n", bytes({156, 166, 191, 27, 28, 100, 154, 155})},
        // -10.5 truncates to -10 (byte 246) and -0.5 to 0, never downward.
        {"rescale to -10.5..244.5 truncates toward zero", 4, 2, full_range, "0\n-10.5\n244.5\n", rescale_prompts,
         "# affine rescaling\n# a: -10.50\n# b: 244.50\n", bytes({246, 0, 24, 116, 117, 189, 243, 244})},
        {"rescale 0..25 to 0..255 writes 25 as 255", 3, 1, bytes({25, 0, 10}), "0\n0\n255\n", rescale_prompts,
         "# affine rescaling\n# a:   0.00\n# b: 255.00\n", bytes({255, 0, 102})},
        {"gamma 1 keeps every byte", 4, 2, full_range, "1\n1\n", gamma_prompt,
         "# gamma correction\n# gamma: 1.00\n", full_range},
        {"gamma 10 is wider than its field", 2, 2, bytes({0, 64, 128, 255}), "1\n10\n", gamma_prompt,
         "# gamma correction\n# gamma: 10.00\n", bytes({0, 222, 238, 255})},
        {"choice 1.5 is gamma correction", 2, 2, bytes({0, 64, 128, 255}), "1.5\n2.2\n", gamma_prompt,
         "# gamma correction\n# gamma: 2.20\n", bytes({0, 136, 186, 255})},
        {"equalization of 0, 0, 100, 200", 2, 2, bytes({0, 100, 0, 200}), "2\n", "",
         "# histogram equalization\n", bytes({127, 191, 127, 255})},
        {"choice 2abc is equalization", 2, 2, bytes({0, 100, 0, 200}), "2abc\n", "", "# histogram equalization\n",
         bytes({127, 191, 127, 255})},
        {"choice 7 keeps every byte and records only the input", 4, 2, full_range, "7\n", "", "", full_range},
        {"choice -1 likewise", 2, 1, bytes({3, 250}), "-1\n", "", "", bytes({3, 250})},
        {"choice 3, the first beyond the menu, likewise", 2, 1, bytes({3, 250}), "3\n", "", "", bytes({3, 250})},
    };
    for (const dialogue_case& c : cases) {
        // A new directory for each case, so that an out.pgm left by an earlier case cannot pass
        // for this one's.
        test::scratch_directory dir;
        test::write_file(dir / input_name, pgm(c.nx, c.ny, c.raster));
        test::run_options options;
        options.directory = dir.path;
        options.answers = input_name + "\n" + c.answers + "out.pgm\n";
        test::run_result run = test::run_program(TAVIN_EXECUTABLE, options);

        EXPECT_EQ(run.output,
                  dialogue_until_work(c.parameter_prompts) + "output image out.pgm successfully written\n\n")
            << c.name;
        EXPECT_EQ(run.exit_status, 0) << c.name;
        // The blank before the line break after P5 and after the sizes belongs to the expected
        // bytes. The comment lines stand between the two, the input name first.
        EXPECT_EQ(test::read_file(dir / "out.pgm"),
                  "P5 \n" + input_comment + c.comments + std::to_string(c.nx) + " " + std::to_string(c.ny) +
                      " \n255\n" + c.expected_raster)
            << c.name;
    }
}

// The answers go on past the bad name, so a program that carried on would have all it needs to
// print more prompts and write out.pgm. The exact output, the exit status 2 and the absent file
// together show that it stopped at once.
TEST(TavinDialogue, UnreadableInputEndsTheRunAfterItsPrompt) {
    test::scratch_directory dir;
    test::run_options options;
    options.directory = dir.path;
    options.answers = "missing.pgm\n2\nout.pgm\n";
    test::run_result run = test::run_program(TAVIN_EXECUTABLE, options);

    EXPECT_EQ(run.output,
              banner + input_prompt + "cannot read input image \"missing.pgm\": cannot open: No such file or directory\n");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_FALSE(test::file_exists(dir / "out.pgm"));
}

// The sample photograph equalized: every output byte is the level of its
// grey value's cumulative count, max(1, ceil(256 S / N)) - 1.
TEST(TavinDialogue, EqualizesTheCoinsSample) {
    const std::string sample = test::read_file(SAMPLES_DIRECTORY "/coins.pgm");
    const std::string header = "P5\n384 303\n255\n";
    // An assertion that ends the test, because the raster is cut off at this header's length and
    // the sizes below are fixed numbers.
    ASSERT_EQ(sample.compare(0, header.size(), header), 0);
    const std::string raster = sample.substr(header.size());
    const long n = 384 * 303;
    ASSERT_EQ(static_cast<long>(raster.size()), n);

    long cumulative[256] = {};
    // The bytes are taken as unsigned char because a plain char may be signed, and a grey value
    // from 128 on would then index before the array.
    for (unsigned char b : raster) ++cumulative[b];
    // Running sums turn the counts into S, the number of pixels with grey value b or less; the
    // loop must go upward, since each entry adds the finished one before it.
    for (int b = 1; b < 256; ++b) cumulative[b] += cumulative[b - 1];
    std::string expected_raster;
    for (unsigned char b : raster) {
        // Adding n - 1 before the integer division rounds up without floating point. The brightest
        // level present has S = n and gives 256, so the byte written is 255 and the result always
        // fits.
        long level = (256 * cumulative[b] + n - 1) / n;
        expected_raster.push_back(static_cast<char>(std::max(1L, level) - 1));
    }

    test::scratch_directory dir;
    test::run_options options;
    options.directory = dir.path;
    // The sample is read where it lies, while out.pgm, named without a directory, lands in the
    // scratch directory.
    options.answers = std::string(SAMPLES_DIRECTORY) + "/coins.pgm\n2\nout.pgm\n";
    test::run_result run = test::run_program(TAVIN_EXECUTABLE, options);

    EXPECT_EQ(run.output, dialogue_until_work("") + "output image out.pgm successfully written\n\n");
    EXPECT_EQ(run.exit_status, 0);
    // The comment line repeats the whole path as it was typed, directory included.
    EXPECT_EQ(test::read_file(dir / "out.pgm"), "P5 \n# input image:  " + std::string(SAMPLES_DIRECTORY) +
                                                    "/coins.pgm\n# histogram equalization\n384 303 \n255\n" +
                                                    expected_raster);
}

}  // namespace
