/*
 * Checks the PGM reader and writer on files in scratch directories, and two floating-point-to-byte
 * conversions against tables. Refusals are compared by their exact message, from regular files and
 * through FIFOs; written files are compared byte for byte, then tried at new, existing, linked and
 * impossible destinations. Pixels are u[column][row], counted from 1 inside a one-pixel border, so
 * an nx x ny matrix is released with nx + 2 and ny + 2.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image/byte_policy.hpp"
#include "tests/image_fixtures.hpp"
#include "image/pgm.hpp"
#include "tests/run_program.hpp"

namespace {

using test::bytes;
using test::scratch_directory;

using test::read_as;
using test::read_outcome;

TEST(ReadPgm, PixelOrderIsRowsThenColumns) {
    scratch_directory dir;
    // Six distinct values in an image that is not square make swapped axes show: the fourth raster
    // byte, 40, starts the second row and so belongs in u[1][2].
    test::write_file(dir / "in.pgm", "P5\n3 2\n255\n" + bytes({10, 20, 30, 40, 50, 60}));
    grey::image_matrix<double> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    ASSERT_TRUE(grey::read_pgm(dir / "in.pgm", &u, &nx, &ny, &maxval, &why));
    EXPECT_EQ(u[1][1], 10);
    EXPECT_EQ(u[2][1], 20);
    EXPECT_EQ(u[3][1], 30);
    EXPECT_EQ(u[1][2], 40);
    EXPECT_EQ(u[2][2], 50);
    EXPECT_EQ(u[3][2], 60);
    grey::disalloc_matrix(u, nx + 2, ny + 2);
}

struct refusal_case {
    std::string name;
    std::string file;
    std::string why;
    std::string through_fifo = "";  // where a stream is refused otherwise: a file's length tells more
};

// Each file refused, as a regular file and through a FIFO.
TEST(ReadPgm, RefusedFilesSayWhy) {
    // Close cases are told apart by their numbers: 4000000000 squared is 1.6e19, beyond a 64-bit
    // long, while 2000000000 squared is 4e18, which fits, so that file is refused for its missing
    // raster instead. Binary samples are given an explicit length because they contain zero bytes,
    // where a plain C string would end. The plain PGM claims 30 columns but holds three samples,
    // so a stream runs out at row 1, column 4.
    const refusal_case cases[] = {
        {"empty file", "", "the file ends inside the header"},
        {"only comments", "P5\n# a\n# b\n", "the file ends inside the header"},
        {"no maximum-value line", "P5\n3 2\n", "the file ends inside the header"},
        {"size line of text", "P5\nwide and high\n255\n", "the size line does not begin with two integers"},
        {"one integer", "P5\n3\n255\n", "the size line does not begin with two integers"},
        {"empty line before the sizes, no raster", "P5\n\n3 2\n255\n", "the raster is shorter than width x height bytes"},
        {"blank then #", "P5\n  # 3 2\n255\n", "the size line does not begin with two integers"},
        {"zero width", "P5\n0 2\n255\n", "the width or the height is below 1"},
        {"negative height", "P5\n3 -2\n255\n", "the width or the height is below 1"},
        {"far below long", "P5\n3 -99999999999999999999\n255\n", "the width or the height is below 1"},
        {"beyond long", "P5\n99999999999999999999 2\n255\n", "the image is too large to hold"},
        {"product overflows", "P5\n4000000000 4000000000\n255\n", "the image is too large to hold"},
        {"huge claim, tiny file", "P5\n2000000000 2000000000\n255\n", "the raster is shorter than width x height bytes"},
        {"one byte short", "P5\n3 2\n255\n" + bytes({1, 2, 3, 4, 5}), "the raster is shorter than width x height bytes"},
        {"a PNG file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a PNM file"},
        // No line feed at all: the header's reading would end at the file's end.
        {"a JPEG file", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01", 12), "not a PNM file"},
        {"a text whose lines look like sizes", "width and height\n3 two\n255\n", "not a PNM file"},
        {"a GIF file", std::string("GIF89a\x01\0\x01\0\0\0\0", 13), "not a PNM file"},
        {"a short plain-text PGM", "P2\n30 20\n255\n1 2 3\n", "the plain raster is shorter than width x height samples",
         "the plain raster ends before the sample at row 1, column 4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::read_outcome_of_file_as<float>(c.file), c.why) << c.name;
        EXPECT_EQ(test::read_outcome_through_fifo_as<float>(c.file), c.through_fifo.empty() ? c.why : c.through_fifo)
            << c.name << ", through a FIFO";
    }
}

TEST(ReadPgm, UnopenableNamesSayWhy) {
    scratch_directory dir;
    EXPECT_EQ(read_outcome(dir / "missing.pgm"), "cannot open: No such file or directory");
    EXPECT_EQ(read_outcome(dir.path), "it is a directory");
}

TEST(ReadPgm, ShortRasterFromAPipeIsRefused) {
    scratch_directory dir;
    test::fifo_feeder feeder(dir / "fifo", "P5\n3 2\n255\n" + bytes({1, 2, 3}));
    ASSERT_TRUE(feeder.ready());
    EXPECT_EQ(test::read_outcome_as<float>(dir / "fifo"), "the raster is shorter than width x height bytes");
}

TEST(WritePgm, HeaderCommentsAndRasterExactly) {
    scratch_directory dir;
    std::string raster(256 * 200, '\0');
    // Since 7 and 256 share no factor, each row of 256 pixels holds every byte value once, zero
    // and line feed included, so a value altered on the way out would show.
    for (size_t k = 0; k < raster.size(); ++k) raster[k] = static_cast<char>(k * 7 % 256);
    auto u = test::matrix_of_bytes<float>(256, 200, raster);
    std::string why;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "none.pgm", {}, u, 256, 200, 255, &why)));
    EXPECT_EQ(test::read_file(dir / "none.pgm"), "P5 \n256 200 \n255\n" + raster);
    EXPECT_EQ(test::read_file(dir / "none.pgm").size(), 4u + 9u + 4u + 256u * 200u);

    std::vector<std::string> comments = {"# first\n", "# second one\n"};
    ASSERT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "two.pgm", comments, u, 256, 200, 255, &why)));
    EXPECT_EQ(test::read_file(dir / "two.pgm"), "P5 \n# first\n# second one\n256 200 \n255\n" + raster);
    grey::disalloc_matrix(u, 258, 202);

    EXPECT_EQ(read_outcome(dir / "two.pgm"), read_as(256, 200, raster));
}

// Writes a fixed 2 x 1 image, so that the destination alone varies between calls, and releases the
// matrix whether or not the write succeeded.
bool write_small(const std::string& path, std::string* why) {
    auto u = test::matrix_of_bytes<float>(2, 1, bytes({1, 2}));
    bool ok = grey::write_pgm<float, grey::clamping_conversion>(path, {}, u, 2, 1, 255, why);
    grey::disalloc_matrix(u, 4, 3);
    return ok;
}

// Gives the permission, set-id and sticky bits with the file type masked off. stat follows a
// symbolic link, so a link's path would give its target's mode.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(WritePgm, ReplacesFilesWholeAndKeepsWhatTheyWere) {
    scratch_directory dir;
    std::string why;
    const std::string written = "P5 \n2 1 \n255\n" + bytes({1, 2});

    // The mode of a new file depends on the process-wide umask, so it is fixed first: 0666 without
    // the bits of 022 is 0644.
    mode_t mask = umask(022);
    ASSERT_TRUE(write_small(dir / "new.pgm", &why)) << why;
    EXPECT_EQ(mode_of(dir / "new.pgm"), 0644u) << "a new file gets 0666 less the umask";
    umask(mask);

    test::write_file(dir / "old.pgm", "old contents");
    chmod((dir / "old.pgm").c_str(), 0604);
    ASSERT_TRUE(write_small(dir / "old.pgm", &why)) << why;
    EXPECT_EQ(test::read_file(dir / "old.pgm"), written);
    EXPECT_EQ(mode_of(dir / "old.pgm"), 0604u) << "an existing file keeps its permission bits";

    test::write_file(dir / "target.pgm", "old");
    ASSERT_EQ(symlink("target.pgm", (dir / "link.pgm").c_str()), 0);
    ASSERT_TRUE(write_small(dir / "link.pgm", &why)) << why;
    struct stat link {};
    // lstat describes the link itself; stat would follow it and could not tell a kept link from a
    // regular file put in its place.
    lstat((dir / "link.pgm").c_str(), &link);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays a link";
    EXPECT_EQ(test::read_file(dir / "target.pgm"), written);

    EXPECT_FALSE(write_small(dir.path, &why));
    EXPECT_EQ(why, "it is a directory");
    EXPECT_FALSE(write_small(dir / "no/such/dir.pgm", &why));
    EXPECT_EQ(why, "cannot create: No such file or directory");

    // This covers the two refused writes as well as the three that succeeded.
    EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"link.pgm", "new.pgm", "old.pgm", "target.pgm"}))
        << "no temporary file left beside them";
}

TEST(BytePolicies, ClampingConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    // Fractions are cut off, not rounded, so 254.9 gives 254. Values outside 0 to 255 stop at the
    // nearer end, infinities too, and NaN gives 0.
    const std::pair<float, int> cases[] = {{-3.0f, 0},   {-0.5f, 0},   {0.99f, 0},  {127.5f, 127},
                                           {254.9f, 254}, {255.0f, 255}, {255.5f, 255}, {999.0f, 255},
                                           {inf, 255},    {-inf, 0},    {std::nanf(""), 0}};
    for (auto [x, byte] : cases) EXPECT_EQ(grey::clamping_conversion::to_byte(x), byte) << x;
}

TEST(BytePolicies, WrappingConversion) {
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is cut toward zero and the rest taken modulo 256: 300.7 gives 300 - 256 = 44,
    // -200.3 gives -200 + 256 = 56, and 70000 - 273 x 256 = 112. The value 9223372036854774784.0
    // is the largest double below 2^63, so it still fits a 64-bit long; 1e300, the infinities and
    // NaN do not, and 0 is expected for them.
    const std::pair<double, int> cases[] = {
        {0.99, 0},  {255.9, 255}, {256.0, 0},   {300.7, 44}, {511.5, 255}, {-0.9, 0},  {-1.0, 255},
        {-200.3, 56}, {-32768.0, 0}, {32767.0, 255}, {70000.0, 112}, {inf, 0}, {-inf, 0}, {std::nan(""), 0},
        {1e300, 0},  {-1e300, 0}, {9223372036854774784.0, 0}};
    for (auto [x, byte] : cases) EXPECT_EQ(grey::wrapping_conversion::to_byte(x), byte) << x;
}

}  // namespace
