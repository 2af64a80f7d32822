// Grey images as other programs write them: headers laid out by the token
// grammar (fields sharing lines, comments after numbers, one blank before the
// raster), plain PGM, grey PAM; and the files this reader refuses, each with
// its reason and a command that converts it. Where netpbm, ImageMagick or
// python3 with numpy is installed, the files are also made by them here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pgm.hpp"
#include "test_files.hpp"

namespace {

using test::bytes;
using test::scratch_directory;

// "read WxH ", the maximum value where it is not 255 ("maxval M "), and the
// raster in file order as a binary file of that maximum holds it (one byte
// a sample up to 255, two above, the most significant first), or the reason
// of the refusal. Both element types must agree.
template <typename T>
std::string outcome_as(const std::string& path) {
    grey::image_matrix<T> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    if (!grey::read_pgm(path, &u, &nx, &ny, &maxval, &why)) return why;
    std::string outcome = "read " + std::to_string(nx) + "x" + std::to_string(ny) + " ";
    if (maxval != 255) outcome += "maxval " + std::to_string(maxval) + " ";
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i) {
            const int sample = static_cast<int>(u[i][j]);
            if (maxval > 255) outcome.push_back(static_cast<char>(sample >> 8));
            outcome.push_back(static_cast<char>(sample));
        }
    grey::disalloc_matrix(u, nx + 2, ny + 2);
    return outcome;
}

std::string outcome_of(const std::string& path) {
    const std::string as_float = outcome_as<float>(path);
    EXPECT_EQ(outcome_as<double>(path), as_float) << path;
    return as_float;
}

std::string outcome_of_bytes(const std::string& content) {
    scratch_directory dir;
    test::write_file(dir / "in.pgm", content);
    return outcome_of(dir / "in.pgm");
}

// The same through a FIFO, so the reader sees a stream it cannot go back in.
std::string outcome_through_pipe(const std::string& content) {
    scratch_directory dir;
    const std::string fifo = dir / "fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) return "no fifo";
    const pid_t writer = fork();
    if (writer == 0) {
        signal(SIGPIPE, SIG_IGN);
        test::write_file(fifo, content);
        _exit(0);
    }
    const std::string outcome = outcome_as<float>(fifo);
    waitpid(writer, nullptr, 0);
    return outcome;
}

std::string read_as(long nx, long ny, const std::string& raster, long maxval = 255) {
    return "read " + std::to_string(nx) + "x" + std::to_string(ny) + " " +
           (maxval != 255 ? "maxval " + std::to_string(maxval) + " " : "") + raster;
}

struct format_case {
    const char* name;
    std::string file;
    std::string outcome;
};

const std::string six = bytes({10, 20, 30, 40, 50, 60});
const std::string pam_head = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n";

TEST(PgmFormats, HeadersByTheGrammarAndTheirRasters) {
    const format_case cases[] = {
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
        {"plain", "P2\n3 2\n255\n10 20 30\n40 50 60\n", read_as(3, 2, six)},
        {"plain, samples across lines, comments, no final line feed",
         "P2 # plain\n3 2 255\n  10\t20\n30 # end of row\n40\r\n050 60", read_as(3, 2, six)},
        {"plain with a small maximum keeps its samples", "P2\n2 1\n1\n0 1", read_as(2, 1, bytes({0, 1}), 1)},
        {"plain, both extremes", "P2\n2 1\n255\n0 255\n", read_as(2, 1, bytes({0, 255}))},
        {"grey PAM", pam_head + "TUPLTYPE GRAYSCALE\nENDHDR\n" + six, read_as(3, 2, six)},
        {"grey PAM, comments, blank lines, fields in another order",
         "P7\n# made here\nTUPLTYPE   GRAYSCALE  \nMAXVAL 60\n\nDEPTH 1\nHEIGHT 2\nWIDTH 3\nENDHDR\n" + six,
         read_as(3, 2, six, 60)},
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
    };
    for (const format_case& c : cases) {
        EXPECT_EQ(outcome_of_bytes(c.file), c.outcome) << c.name;
        EXPECT_EQ(outcome_through_pipe(c.file), c.outcome) << c.name << ", through a pipe";
    }
}

TEST(PgmFormats, RefusedWithTheirReasonAndTheCommandThatConverts) {
    const format_case cases[] = {
        {"a maximum above 16 bits", "P5\n3 2\n65536\n" + six + six + six + six, "the maximum value is 65536, above 65535"},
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
    };
    for (const format_case& c : cases) EXPECT_EQ(outcome_of_bytes(c.file), c.outcome) << c.name;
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
    ASSERT_TRUE(shell(dir, "pnmtoplainpnm ramp.pgm > plain.pgm && pamtopam < ramp.pgm > grey.pam && "
                           "pamtopnm grey.pam > back.pgm && pamdepth 15 ramp.pgm > fifteen.pgm && "
                           "pamdepth 15 ramp.pgm | pnmtoplainpnm > fifteen-plain.pgm && "
                           "pamdepth 65535 ramp.pgm > wide.pgm && pnmtoplainpnm wide.pgm > wide-plain.pgm && "
                           "pamtopam < wide.pgm > wide.pam"));
    ASSERT_EQ(test::read_file(dir / "plain.pgm").substr(0, 2), "P2");
    ASSERT_EQ(test::read_file(dir / "grey.pam").substr(0, 2), "P7");
    for (const char* made : {"plain.pgm", "grey.pam", "back.pgm"}) EXPECT_EQ(outcome_of(dir / made), read_as(5, 3, ramp)) << made;
    // Another maximum keeps the samples as netpbm scaled them, unscaled
    // again: b * M / 255 to the nearest.
    auto scaled = [](long maxval) {
        std::string samples;
        for (char c : ramp) {
            const long v = (static_cast<unsigned char>(c) * maxval + 127) / 255;
            if (maxval > 255) samples.push_back(static_cast<char>(v >> 8));
            samples.push_back(static_cast<char>(v));
        }
        return read_as(5, 3, samples, maxval);
    };
    for (const char* made : {"fifteen.pgm", "fifteen-plain.pgm"}) EXPECT_EQ(outcome_of(dir / made), scaled(15)) << made;
    for (const char* made : {"wide.pgm", "wide-plain.pgm", "wide.pam"})
        EXPECT_EQ(outcome_of(dir / made), scaled(65535)) << made;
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
        const std::string reason = outcome_of(dir / c.file);
        const auto at = reason.find(named);
        ASSERT_NE(at, std::string::npos) << c.file << ": " << reason;
        const std::string command = reason.substr(at + named.size());
        ASSERT_TRUE(shell(dir, command + " < " + c.file + " > converted.pgm")) << command;
        EXPECT_EQ(outcome_of(dir / "converted.pgm"), c.converted) << c.file << " through " << command;
    }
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
    for (const char* made : {"plain.pgm", "grey.pam", "binary.pgm"}) EXPECT_EQ(outcome_of(dir / made), read_as(5, 3, ramp)) << made;
    std::string wide;  // each byte b of the ramp as 257 b, in two bytes
    for (char b : ramp) wide += std::string(2, b);
    EXPECT_EQ(outcome_of(dir / "wide.pgm"), read_as(5, 3, wide, 65535));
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
    EXPECT_EQ(outcome_of(dir / "script.pgm"), read_as(5, 3, ramp));
}

}  // namespace
