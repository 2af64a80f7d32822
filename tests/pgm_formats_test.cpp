// Grey images as other programs write them: headers laid out by the token
// grammar (fields sharing lines, comments after numbers, one blank before the
// raster), plain PGM, grey PAM; and the files this reader refuses, each with
// its reason and a command that converts it. Where netpbm, ImageMagick or
// python3 with numpy is installed, the files are also made by them here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/pgm.hpp"
#include "tests/test_files.hpp"

namespace {

using test::bytes;
using test::scratch_directory;

using test::read_as;
using test::read_outcome;
using test::read_outcome_of_file;
using test::read_outcome_through_fifo;

struct format_case {
    const char* name;
    std::string file;
    std::string outcome;
};

const std::string six = bytes({10, 20, 30, 40, 50, 60});
const std::string pam_head = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n";

// Every header this reader takes, and the header refusals where a stream and
// a file must agree: each row read from a regular file and through a FIFO,
// where the reader can neither go back nor learn the length.
TEST(PgmFormats, HeadersFromAFileAndThroughAFifo) {
    const std::string twelve(12, 'd');
    const std::string long_comment = "# " + std::string(300, 'c') + "\n";
    const std::string zero_to_fifteen = bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    std::string no_line_feed;
    for (int k = 0; k < 1000 * 1100; ++k) no_line_feed.push_back(static_cast<char>(k % 7 == 3 ? 13 : 40 + k % 50));
    const format_case cases[] = {
        // The token grammar.
        {"all fields on the magic line", "P5 3 2 255\n" + six, read_as(3, 2, six)},
        {"sizes and maximum on one line", "P5\n3 2 255\n" + six, read_as(3, 2, six)},
        {"each number on a line of its own", "P5\n3\n2\n255\n" + six, read_as(3, 2, six)},
        {"comments after the numbers", "P5\n3 # width\n2 # height\n# the maximum:\n255\n" + six, read_as(3, 2, six)},
        {"a comment right after a number", "P5\n3#w\n2 255\n" + six, read_as(3, 2, six)},
        {"one blank after the maximum", "P5\n3 2\n255 " + six, read_as(3, 2, six)},
        {"one blank on one line, raster of line feeds and #", "P5 2 2 255 " + bytes({10, 35, 32, 10}),
         read_as(2, 2, bytes({10, 35, 32, 10}))},
        {"a tab after the maximum", "P5 3 2 255\t" + six, read_as(3, 2, six)},
        {"form feed and vertical tab between", "P5\n3\f2\v255\n" + six, read_as(3, 2, six)},
        {"carriage returns alone", "P5\r3 2\r255\r" + bytes({1, 2, 3, 4, 5, 6}), read_as(3, 2, bytes({1, 2, 3, 4, 5, 6}))},
        {"everything on one line", "P5 4 3 255\n" + twelve, read_as(4, 3, twelve)},
        {"the sizes on the magic line", "P5\t4 3\n255\n" + twelve, read_as(4, 3, twelve)},
        {"the maximum on the size line", "P5\n4 3 255\n" + twelve + twelve, read_as(4, 3, twelve)},
        // The sizes on the magic line make it no header a field a line, so the
        // grammar's reading stands: an empty line is white space to it.
        {"the sizes on the magic line, an empty line before the maximum", "P5 3 2\n\n255\n" + six,
         read_as(3, 2, six)},
        // A field a line.
        {"a field a line", "P5\n3 2\n255\n" + six, read_as(3, 2, six)},
        {"as written", "P5 \n3 2 \n255\n" + six, read_as(3, 2, six)},
        {"comment lines", "P5\n# one\n#two\n#\n3 2\n255\n" + six, read_as(3, 2, six)},
        {"a comment before the maximum value", "P5\n4 3\n# c\n255\n" + twelve, read_as(4, 3, twelve)},
        {"comments before the sizes and the maximum value", "P5\n# a\n4 3\n# b\n#\n255\n" + twelve,
         read_as(4, 3, twelve)},
        {"carriage returns", "P5\r\n# note\r\n3 2\r\n255\r\n" + six, read_as(3, 2, six)},
        {"blanks before, text after", "P5\n   3\t 2 pixels wide\n255\n" + six, read_as(3, 2, six)},
        {"a comment right after the maximum", "P5\n3 2\n255#c\n" + six, read_as(3, 2, six)},
        {"other maximum value", "P5\n3 2\n60\n" + six, read_as(3, 2, six, 60)},
        {"raster holds line feed and #", "P5\n2 2\n255\n" + bytes({10, 35, 35, 10}), read_as(2, 2, bytes({10, 35, 35, 10}))},
        {"bytes after the raster", "P5\n3 2\n255\n" + six + "trailing", read_as(3, 2, six)},
        {"long comment line", "P5\n" + long_comment + "3 2\n255\n" + six, read_as(3, 2, six)},
        {"one pixel", "P5\n1 1\n255\n" + bytes({255}), read_as(1, 1, bytes({255}))},
        // The layout a field a line reads on after a maximum-value line without
        // a number, so an empty one there is that line: "255\n" is raster.
        {"an empty maximum-value line", "P5\n2 2\n\n255\n", read_as(2, 2, "255\n")},
        // Any other first line is not looked at, numbers or not; but a third
        // number on the size line makes it no header this reader knows.
        {"an unknown first line with numbers on it", "P8 3 2\n4 2\n255\n" + twelve.substr(0, 8),
         read_as(4, 2, twelve.substr(0, 8))},
        {"the size line holds a third number", "P8\n3 2 255\n" + six,
         "the size line holds a third number; the file does not begin with \"P5\", so it is no binary PGM file"},
        // Plain PGM and PAM.
        {"plain", "P2\n3 2\n255\n10 20 30\n40 50 60\n", read_as(3, 2, six)},
        {"plain, samples across lines, comments, no final line feed",
         "P2 # plain\n3 2 255\n  10\t20\n30 # end of row\n40\r\n050 60", read_as(3, 2, six)},
        {"plain with a small maximum keeps its samples", "P2\n2 1\n1\n0 1", read_as(2, 1, bytes({0, 1}), 1)},
        {"plain, both extremes", "P2\n2 1\n255\n0 255\n", read_as(2, 1, bytes({0, 255}))},
        {"grey PAM", pam_head + "TUPLTYPE GRAYSCALE\nENDHDR\n" + six, read_as(3, 2, six)},
        {"grey PAM, comments, blank lines, fields in another order",
         "P7\n# made here\nTUPLTYPE   GRAYSCALE  \nMAXVAL 60\n\nDEPTH 1\nHEIGHT 2\nWIDTH 3\nENDHDR\n" + six,
         read_as(3, 2, six, 60)},
        // Samples are the grey values they are, whatever the maximum: a reader
        // that scaled them to 0..255 would make 0, 17, .., 255 of these.
        {"a maximum of 15, binary", "P5\n16 1\n15\n" + zero_to_fifteen, read_as(16, 1, zero_to_fifteen, 15)},
        {"a maximum of 15, plain", "P2\n16 1\n15\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n",
         read_as(16, 1, zero_to_fifteen, 15)},
        {"a maximum of 15, PAM", "P7\nWIDTH 16\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\nTUPLTYPE GRAYSCALE\nENDHDR\n" + zero_to_fifteen,
         read_as(16, 1, zero_to_fifteen, 15)},
        // Above 255 two bytes a sample, the most significant first.
        {"16-bit", "P5\n3 2\n65535\n" + six + six, read_as(3, 2, six + six, 65535)},
        {"16-bit after an unusual first line", "P5 from a script\n3 2\n65535\n" + six + six,
         read_as(3, 2, six + six, 65535)},
        {"16-bit plain", "P2\n2 1\n65535\n300 65535\n", read_as(2, 1, bytes({1, 44, 255, 255}), 65535)},
        {"one above 8 bits", "P5 3 1 256\n" + bytes({0, 0, 0, 255, 1, 0}), read_as(3, 1, bytes({0, 0, 0, 255, 1, 0}), 256)},
        {"PAM grey of two bytes", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\n" + six + six,
         read_as(3, 2, six + six, 65535)},
        {"a maximum of 1", "P5\n3 1\n1\n" + bytes({0, 1, 1}), read_as(3, 1, bytes({0, 1, 1}), 1)},
        // The layout a field a line reads on after a maximum-value line without
        // a number, so an empty one there is that line: "255\n" is raster.
        {"an empty maximum-value line", "P5\n2 2\n\n255\n", read_as(2, 2, "255\n")},
        // Where the two readings of a binary header differ, the one whose
        // raster ends where the file ends is meant; a file that fits both
        // is refused.
        {"an empty line before the maximum", "P5\n3 2\n\n255\n" + six, read_as(3, 2, six)},
        {"an indented comment before the maximum", "P5\n3 2\n  # c\n255\n" + six, read_as(3, 2, six)},
        {"CR LF after the maximum, the raster from the line feed", "P5\r\n3 2\r\n255\r\n" + six.substr(1),
         read_as(3, 2, "\n" + six.substr(1))},
        // In plain PGM a CR LF after the maximum is one separator, so that a
        // stream is left at the samples.
        {"plain, CR LF after the maximum", "P2\r\n3 2\r\n255\r\n1 2 3\r\n4 5 6\r\n",
         read_as(3, 2, bytes({1, 2, 3, 4, 5, 6}))},
        {"an empty line before the maximum, bytes after the raster", "P5\n3 2\n\n255\n" + six + "zz",
         "the header reads two ways, as 3 x 2 from byte 12 or as 3 x 2 from byte 8, and the length of the file does "
         "not tell which"},
        // The length of each reading's raster counts the samples at the width
        // its own maximum gives: two bytes above 255, one where no number
        // came (the empty line read as the maximum-value line).
        {"16 bits, an empty line before the maximum", "P5\n3 2\n\n65535\n" + six + six,
         read_as(3, 2, six + six, 65535)},
        {"a maximum above 255 after an empty line, the file too short for two bytes a sample",
         "P5\n4 1\n\n300\nabcd", read_as(4, 1, "300\n")},
        {"a maximum above 16 bits after an empty line, the length telling that reading",
         "P5\n1 1\n\n70000\nab", "the maximum value is 70000, above 65535"},
        // Numbers end at any byte, as netpbm reads them; a comment ends at a
        // carriage return too.
        {"a width run into a letter", "P5\n3x2 255\n" + six, read_as(3, 2, six)},
        {"a maximum run into a letter", "P5\n3 2\n255x" + six, read_as(3, 2, six)},
        {"the width run into the magic number", "P53 2 255\n" + six, read_as(3, 2, six)},
        {"a comment ended by a carriage return", "P5\n3 2 #c\r255\n" + six, read_as(3, 2, six)},
        // The reading a field a line takes the maximum-value line on into the
        // raster, up to a line feed that never comes (from a pipe, up to the
        // line bound, past the rows taken before the matrix); those bytes are
        // raster all the same.
        {"one blank after the maximum, a raster with no line feed", "P5\n1000 1100\n255 " + no_line_feed,
         read_as(1000, 1100, no_line_feed)},
        // Only the grammar reads this header, so the raster it names is the
        // one that must be there: no second reading of no rows can stand in.
        {"the sizes on the magic line, the raster cut short", "P5 3 2\n255\n" + six.substr(0, 4),
         "the raster is shorter than width x height bytes"},
    };
    for (const format_case& c : cases) {
        EXPECT_EQ(read_outcome_of_file(c.file), c.outcome) << c.name;
        EXPECT_EQ(read_outcome_through_fifo(c.file), c.outcome) << c.name << ", through a FIFO";
    }
}

TEST(PgmFormats, RefusedWithTheirReasonAndTheCommandThatConverts) {
    const format_case cases[] = {
        {"a maximum above 16 bits", "P5\n3 2\n65536\n" + six + six + six + six, "the maximum value is 65536, above 65535"},
        // Every digit counts up to the range of long: only past it does a
        // number saturate.
        {"a maximum just below the largest long", "P5\n1 1\n9223372036854775806\nab",
         "the maximum value is 9223372036854775806, above 65535"},
        {"a plain maximum above 16 bits", "P2\n1 1\n100000\n70000\n", "the maximum value is 100000, above 65535"},
        {"a PAM maximum above 16 bits", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\nTUPLTYPE GRAYSCALE\nENDHDR\nabcd",
         "the maximum value is 65536, above 65535"},
        {"colour", "P6\n1 1\n255\nabc", "a PPM colour image (P6); convert it to 8-bit grey first, for example with: ppmtopgm"},
        {"plain colour", "P3\n1 1\n255\n1 2 3\n",
         "a plain PPM colour image (P3); convert it to 8-bit grey first, for example with: ppmtopgm"},
        {"bitmap", "P4\n8 1\n\x0f", "a PBM bitmap (P4); convert it to 8-bit grey first, for example with: pamdepth 255"},
        {"plain bitmap", "P1\n2 1\n0 1\n",
         "a plain PBM bitmap (P1); convert it to 8-bit grey first, for example with: pamdepth 255"},
        {"PAM colour", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nabc",
         "a PAM colour image (RGB); convert it to 8-bit grey first, for example with: ppmtopgm"},
        {"PAM grey with alpha", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\nab",
         "a PAM grey image with alpha (GRAYSCALE_ALPHA); convert it to 8-bit grey first, for example with: pamtopnm"},
        {"PAM bitmap", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01",
         "a PAM bitmap (BLACKANDWHITE); convert it to 8-bit grey first, for example with: pamdepth 255"},
        {"PAM grey of depth 2", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nab",
         "a PAM image of tuple type \"GRAYSCALE\" and depth 2; this reader takes GRAYSCALE of depth 1"},
        {"PAM without a tuple type", pam_head + "ENDHDR\n" + six,
         "a PAM image of tuple type \"\" and depth 1; this reader takes GRAYSCALE of depth 1"},
        {"PAM without a height", "P7\nWIDTH 3\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + six,
         "the PAM header lacks one of WIDTH, HEIGHT, DEPTH and MAXVAL"},
        {"PAM with an unknown line", pam_head + "TUPLTYPE GRAYSCALE\nCOLOURS 2\nENDHDR\n" + six,
         "the PAM header has a line \"COLOURS\" that this reader does not know"},
        {"PAM width of words", "P7\nWIDTH three\n", "the PAM header gives WIDTH no number"},
        {"PAM without its end", pam_head + "TUPLTYPE GRAYSCALE\n", "the file ends inside the header"},
        {"PAM of width 0", "P7\nWIDTH 0\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
         "the width or the height is below 1"},
        {"plain sample above the maximum", "P2\n3 2\n15\n1 2 3\n4 16 6\n",
         "the sample at row 2, column 2 is above the maximum value 15"},
        {"plain sample of letters", "P2\n3 2\n255\n1 2 x 4 5 6\n", "the sample at row 1, column 3 is no number"},
        {"plain sample with a sign", "P2\n3 1\n255\n1 2 -3\n", "the sample at row 1, column 3 is no number"},
        {"plain sample run into text", "P2\n3 1\n255\n1 2 3x\n", "the sample at row 1, column 3 is no number"},
        {"plain raster cut short", "P2\n3 2\n255\n1 2 3\n4 5 # no more\n",
         "the plain raster ends before the sample at row 2, column 3"},
        {"plain with its maximum run into a sample", "P2\n3 2\n255,1 2 3 4 5 6\n", "the maximum value is no number"},
        {"plain with no maximum", "P2\n3 2\n", "the file ends inside the header"},
        {"plain with a maximum of 0", "P2\n1 1\n0\n0\n", "the maximum value is below 1"},
        {"plain with a negative maximum", "P2\n1 1\n-351\n1000000000000\n", "the maximum value is below 1"},
        {"PAM with a maximum of 0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 0\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01",
         "the maximum value is below 1"},
        // Refused before the storage for it is requested.
        {"plain claiming more samples than the file can hold", "P2\n100000 100000\n255\n1 2\n",
         "the plain raster is shorter than width x height samples"},
        {"plain one byte too short for its samples", "P2\n3 1\n255\n1 23", "the plain raster is shorter than width x height samples"},
        {"plain just long enough", "P2\n3 1\n255\n1 2 3", read_as(3, 1, bytes({1, 2, 3}))},
        // Sizes on the magic line leave the reason to the grammar alone.
        {"the sizes on the magic line, a height of letters", "P5 3 x 255\n" + six,
         "the size line does not begin with two integers"},
    };
    for (const format_case& c : cases) EXPECT_EQ(read_outcome_of_file(c.file), c.outcome) << c.name;
}

// Runs a shell command in `dir`; true when it succeeds.
bool shell(const scratch_directory& dir, const std::string& command) {
    const std::string line = "cd '" + dir.path + "' && { " + command + "; } 2> tool-errors";
    return std::system(line.c_str()) == 0;
}

bool on_path(const std::string& program) { return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0; }

// A 5 x 3 ramp whose bytes include a line feed, a carriage return, a blank,
// "#" and both extremes, so a reader that takes any of them for header text
// or white space is caught.
const std::string ramp = bytes({0, 10, 13, 32, 35, 1, 2, 3, 4, 5, 100, 128, 200, 254, 255});
const std::string ramp_pgm = "P5\n5 3\n255\n" + ramp;

TEST(PgmFormats, NetpbmFilesReadAsTheirBinaryEquivalent) {
    if (!on_path("pnmtoplainpnm") || !on_path("pamtopnm") || !on_path("pamtopam"))
        GTEST_SKIP() << "netpbm is not installed (Debian package netpbm)";
    scratch_directory dir;
    test::write_file(dir / "ramp.pgm", ramp_pgm);
    // Sixteen steps of 17, which pamdepth makes exactly 0..15 at a maximum of 15.
    std::string steps;
    for (int k = 0; k < 16; ++k) steps.push_back(static_cast<char>(17 * k));
    test::write_file(dir / "steps.pgm", "P5\n4 4\n255\n" + steps);
    ASSERT_TRUE(shell(dir, "pnmtoplainpnm ramp.pgm > plain.pgm && pamtopam < ramp.pgm > grey.pam && "
                           "pamtopnm grey.pam > back.pgm && pamdepth 15 steps.pgm > fifteen.pgm && "
                           "pamdepth 15 steps.pgm | pnmtoplainpnm > fifteen-plain.pgm && "
                           "pamdepth 15 steps.pgm | pamtopam > fifteen.pam && "
                           "pamdepth 65535 ramp.pgm > wide.pgm && pnmtoplainpnm wide.pgm > wide-plain.pgm && "
                           "pamtopam < wide.pgm > wide.pam"));
    ASSERT_EQ(test::read_file(dir / "plain.pgm").substr(0, 2), "P2");
    ASSERT_EQ(test::read_file(dir / "grey.pam").substr(0, 2), "P7");
    for (const char* made : {"plain.pgm", "grey.pam", "back.pgm"}) EXPECT_EQ(read_outcome(dir / made), read_as(5, 3, ramp)) << made;
    // A smaller maximum is taken as the bytes say, plain, binary or PAM alike:
    // 0..15, where a reader that scaled them would give the steps back.
    std::string fifteen;
    for (int k = 0; k < 16; ++k) fifteen.push_back(static_cast<char>(k));
    for (const char* made : {"fifteen.pgm", "fifteen-plain.pgm", "fifteen.pam"})
        EXPECT_EQ(read_outcome(dir / made), read_as(4, 4, fifteen, 15)) << made;
    // A larger one too: each byte b of the ramp as netpbm scales it, 257 b.
    std::string wide;
    for (char b : ramp) wide += std::string(2, b);
    for (const char* made : {"wide.pgm", "wide-plain.pgm", "wide.pam"})
        EXPECT_EQ(read_outcome(dir / made), read_as(5, 3, wide, 65535)) << made;
}

// Each refusal names a command; run on the refused file, it makes one that
// reads, with the grey values the original meant.
TEST(PgmFormats, TheCommandNamedInARefusalConverts) {
    if (!on_path("pamdepth") || !on_path("ppmtopgm") || !on_path("pgmtoppm") || !on_path("pamtopam"))
        GTEST_SKIP() << "netpbm is not installed (Debian package netpbm)";
    scratch_directory dir;
    test::write_file(dir / "ramp.pgm", ramp_pgm);
    // 0 and 255 and nothing between, so every conversion keeps them exactly.
    const std::string two_tone = bytes({0, 255, 255, 0, 0, 255});
    test::write_file(dir / "two-tone.pgm", "P5\n3 2\n255\n" + two_tone);
    struct made {
        const char* file;
        const char* making;
        std::string converted;  // what the converted file must read as
    };
    const std::string ramp_read = read_as(5, 3, ramp), two_tone_read = read_as(3, 2, two_tone);
    const made cases[] = {
        {"colour.ppm", "pgmtoppm white two-tone.pgm", two_tone_read},
        {"plain-colour.ppm", "pgmtoppm white two-tone.pgm | pnmtoplainpnm", two_tone_read},
        {"colour.pam", "pgmtoppm white two-tone.pgm | pamtopam", two_tone_read},
        {"bitmap.pbm", "pamthreshold -simple two-tone.pgm | pamtopnm", two_tone_read},
        {"plain-bitmap.pbm", "pamthreshold -simple two-tone.pgm | pamtopnm | pnmtoplainpnm", two_tone_read},
        {"bitmap.pam", "pamthreshold -simple two-tone.pgm", two_tone_read},
        {"alpha.pam", "pamstack -tupletype GRAYSCALE_ALPHA two-tone.pgm two-tone.pgm", two_tone_read},
    };
    const std::string named = "for example with: ";
    for (const made& c : cases) {
        ASSERT_TRUE(shell(dir, std::string(c.making) + " > " + c.file)) << c.making;
        const std::string reason = read_outcome(dir / c.file);
        const auto at = reason.find(named);
        ASSERT_NE(at, std::string::npos) << c.file << ": " << reason;
        const std::string command = reason.substr(at + named.size());
        ASSERT_TRUE(shell(dir, command + " < " + c.file + " > converted.pgm")) << command;
        EXPECT_EQ(read_outcome(dir / "converted.pgm"), c.converted) << c.file << " through " << command;
    }
}

// Binary PGM headers put together at random from what writers put between
// the fields: blanks, line ends of every kind, empty lines, comments at the
// start of a line, indented or after a number, and numbers run into the next
// byte, followed by a raster of width x height bytes, none of them above the
// maximum. netpbm reads a header when the raster it finds ends where the file
// does, or is followed by white space only. Each header that netpbm reads is
// read here as the same image or refused, never as another image, from a
// file and from a pipe alike. The seed is fixed, so a failure repeats.
TEST(PgmFormats, RandomHeadersNetpbmReadsAreReadAsItsImageOrRefused) {
    if (!on_path("pamtopnm")) GTEST_SKIP() << "netpbm is not installed (Debian package netpbm)";
    std::mt19937 random(27);
    auto pick = [&](const auto& list) { return std::string(list[random() % std::size(list)]); };
    const char* const gaps[] = {" ", " ", "\n", "\n", "\t", "\r", "\r\n", "  ", "\n\n", " \n", "\n ", "#c\n",
                                " # c\n", "\n# c\n", "\n  # c\n", "\n\n# c\n", "\n#c\r", "\f", "\v", "\n\r\n", ""};
    const char* const after_maximum[] = {"\n", "\n", " ", "\r\n", "\t", "#c\n", " \n", "\r", "\n\n", " # c\n", "x",
                                         "\r\r\n"};
    const char* const maxima[] = {"255", "255", "200", "15", "2", "0255"};
    const int count = 800;
    scratch_directory dir;
    std::vector<std::string> files;
    for (int k = 0; k < count; ++k) {
        const std::string maximum = pick(maxima);
        const long nx = 1 + static_cast<long>(random() % 4), ny = 1 + static_cast<long>(random() % 3);
        std::string file = "P5" + pick(gaps) + std::to_string(nx) + pick(gaps) + std::to_string(ny) + pick(gaps) +
                           maximum + pick(after_maximum);
        for (long b = 0; b < nx * ny; ++b) file.push_back(static_cast<char>((7 * b + 1) % (std::stol(maximum) + 1)));
        test::write_file(dir / (std::string("h") + std::to_string(k)), file);
        files.push_back(file);
    }
    ASSERT_TRUE(shell(dir, "for k in $(seq 0 " + std::to_string(count - 1) +
                               "); do pamtopnm h$k > n$k 2> /dev/null || rm n$k; done"));
    int netpbm_reads = 0, same = 0, refused = 0;
    for (int k = 0; k < count; ++k) {
        const std::string made = dir / (std::string("n") + std::to_string(k));
        if (!test::file_exists(made)) continue;
        // pamtopnm writes "P5\nW H\nMAXVAL\n" and the raster.
        const std::string netpbm = test::read_file(made);
        long nx = 0, ny = 0, maxval = 0;
        ASSERT_EQ(std::sscanf(netpbm.c_str(), "P5 %ld %ld %ld", &nx, &ny, &maxval), 3) << netpbm;
        std::size_t raster_start = 0;
        for (int line = 0; line < 3; ++line) raster_start = netpbm.find('\n', raster_start) + 1;
        ++netpbm_reads;
        const std::string ours = read_outcome(dir / (std::string("h") + std::to_string(k)));
        // A stream has no length to tell by until it ends; a tenth of them
        // go through a FIFO too, and read the same.
        if (k % 10 == 0) {
            EXPECT_EQ(read_outcome_through_fifo(files[k]), ours) << ::testing::PrintToString(files[k]);
        }
        if (ours == read_as(nx, ny, netpbm.substr(raster_start), maxval)) ++same;
        else if (ours.rfind("read ", 0) != 0) ++refused;
        else
            ADD_FAILURE() << "another image from " << ::testing::PrintToString(files[k]) << ": "
                          << ::testing::PrintToString(ours) << " where netpbm reads " << ::testing::PrintToString(netpbm);
    }
    // Not refusing its way to agreement: most of what netpbm reads reads here.
    EXPECT_GT(same, netpbm_reads * 9 / 10) << netpbm_reads << " read by netpbm, " << refused << " of them refused here";
}

// ImageMagick reports its version as "Version: ImageMagick ..."; a program of
// that name that says otherwise is not it.
std::string image_magick() {
    for (const char* program : {"magick", "convert-im6.q16", "convert"})
        if (std::system((std::string(program) + " -version 2> /dev/null | grep -q '^Version: ImageMagick'").c_str()) == 0)
            return program;
    return "";
}

TEST(PgmFormats, ImageMagickFilesReadAsTheirBinaryEquivalent) {
    const std::string convert = image_magick();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed (Debian package imagemagick)";
    scratch_directory dir;
    test::write_file(dir / "ramp.pgm", ramp_pgm);
    ASSERT_TRUE(shell(dir, convert + " ramp.pgm -compress none plain.pgm && " + convert + " ramp.pgm grey.pam && " +
                               convert + " ramp.pgm binary.pgm && " + convert + " ramp.pgm -depth 16 wide.pgm"));
    ASSERT_EQ(test::read_file(dir / "plain.pgm").substr(0, 2), "P2");
    for (const char* made : {"plain.pgm", "grey.pam", "binary.pgm"}) EXPECT_EQ(read_outcome(dir / made), read_as(5, 3, ramp)) << made;
    std::string wide;  // each byte b of the ramp as 257 b, in two bytes
    for (char b : ramp) wide += std::string(2, b);
    EXPECT_EQ(read_outcome(dir / "wide.pgm"), read_as(5, 3, wide, 65535));
}

// The header a script writes in one line, with one blank before the raster.
TEST(PgmFormats, AOneLineHeaderFromNumpyReads) {
    std::string python;
    for (const char* candidate : {"python3", "/usr/bin/python3"})
        if (std::system((std::string(candidate) + " -c 'import numpy' > /dev/null 2>&1").c_str()) == 0) {
            python = candidate;
            break;
        }
    if (python.empty()) GTEST_SKIP() << "no python3 that imports numpy (Debian package python3-numpy)";
    scratch_directory dir;
    ASSERT_TRUE(shell(dir, python + " -c 'import numpy as np, sys; a = np.array([[0, 10, 13, 32, 35], [1, 2, 3, 4, 5], "
                                    "[100, 128, 200, 254, 255]], np.uint8); "
                                    "sys.stdout.buffer.write(b\"P5 %d %d 255 \" % (a.shape[1], a.shape[0]) + a.tobytes())' "
                                    "> script.pgm"));
    EXPECT_EQ(read_outcome(dir / "script.pgm"), read_as(5, 3, ramp));
}

}  // namespace
