// gorsel's -e on the command line: the square given as -e square:M is the
// square of -m M, byte for byte, for every operation; every element's output
// file records it in the comment lines, within the header's 78 characters;
// an element larger than the image is served, clipped to it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/run_program.hpp"

namespace {

using test::read_file;
using test::run_program;
using test::scratch_directory;

// 6 x 5 pixels of many values.
std::string image() {
    std::string raster;
    for (int k = 0; k < 30; ++k) raster.push_back(static_cast<char>((k * 71 + 13) % 256));
    return test::pgm(6, 5, raster);
}

std::string run_gorsel(const scratch_directory& dir, std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"in.pgm", "out.pgm"});
    const auto run = run_program(GORSEL_EXECUTABLE, {.arguments = arguments, .directory = dir.path, .capture_errors = true});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    return read_file(dir / "out.pgm");
}

// The comment lines of a PGM header, each without its '#'.
std::vector<std::string> comments_of(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(file.substr(0, file.find("\n255\n")));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '#') lines.push_back(line);
    return lines;
}

TEST(ElementOption, TheSquareOfMinusEIsTheSquareOfMinusM) {
    scratch_directory dir;
    test::write_file(dir / "in.pgm", image());
    const char* operations[] = {"dilation",      "erosion",          "closing",
                                "opening",       "white-top-hat",    "black-top-hat",
                                "selfdual-top-hat", "contrast-enhancement"};
    for (const char* operation : operations)
        for (const char* m : {"0", "1", "2", "7"}) {
            std::vector<std::string> with_m = {operation, "-m", m}, with_e = {operation, "-e", std::string("square:") + m};
            if (std::string(operation) == "contrast-enhancement") {
                with_m.insert(with_m.end(), {"-f", "0.5"});
                with_e.insert(with_e.end(), {"-f", "0.5"});
            }
            EXPECT_EQ(run_gorsel(dir, with_e), run_gorsel(dir, with_m)) << operation << ", m = " << m;
        }
    // The default is square:1.
    EXPECT_EQ(run_gorsel(dir, {"erosion"}), run_gorsel(dir, {"erosion", "-e", "square:1"}));
}

TEST(ElementOption, TheCommentLinesRecordTheElementAndItsBoundingBox) {
    scratch_directory dir;
    test::write_file(dir / "in.pgm", image());
    const struct {
        const char* element;
        std::string name, size;
    } cases[] = {
        {"square:3", "square", "7 * 7"},
        {"rectangle:9x1", "rectangle", "9 * 1"},
        {"rectangle:3x11", "rectangle", "3 * 11"},
        {"disk:5", "disk", "11 * 11"},
        {"diamond:0", "diamond", "1 * 1"},
        // k = 7: 7 tan 30 = 4.04, 7 tan -20 = -2.55, 7 cot 60 = 4.04.
        {"line:15,30", "line, 30 degrees", "15 * 9"},
        {"line:15,-20", "line, -20 degrees", "15 * 7"},
        {"line:15,60", "line, 60 degrees", "9 * 15"},
        {"line:15,90", "line, 90 degrees", "1 * 15"},
        {"line:15,22.5", "line, 22.5 degrees", "15 * 7"},
        // The longest: a width and height of 19 digits, an angle of 24 characters.
        {"line:9223372036854775807,-2.2250738585072014e-308", "line, -2.2250738585072014e-308 degrees",
         "9223372036854775807 * 1"},
        {"rectangle:9223372036854775807x9223372036854775807", "rectangle", "9223372036854775807 * 9223372036854775807"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = comments_of(run_gorsel(dir, {"closing", "-e", c.element}));
        ASSERT_EQ(lines.size(), 4u) << c.element;
        EXPECT_EQ(lines[0], "# closing") << c.element;
        EXPECT_EQ(lines[2], "# struct. element: " + c.name) << c.element;
        EXPECT_EQ(lines[3], "# size:            " + c.size) << c.element;
        for (const std::string& line : lines) EXPECT_LE(line.size(), 78u) << c.element << ": " << line;
    }
}

TEST(ElementOption, AnElementLargerThanTheImageCoversIt) {
    scratch_directory dir;
    test::write_file(dir / "in.pgm", image());
    // Every element below reaches every pixel from every pixel of 6 x 5,
    // so the erosion is the image's minimum everywhere: that of the square.
    const std::string everywhere = run_gorsel(dir, {"erosion", "-m", "6"});
    for (const char* element : {"disk:8", "diamond:11", "rectangle:13x11", "disk:4611686018427387903"}) {
        const std::string file = run_gorsel(dir, {"erosion", "-e", element});
        EXPECT_EQ(file.substr(file.find("\n255\n")), everywhere.substr(everywhere.find("\n255\n"))) << element;
    }
}

}  // namespace
