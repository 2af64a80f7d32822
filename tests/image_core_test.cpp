#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "byte_policy.hpp"
#include "image_fixtures.hpp"
#include "pgm.hpp"
#include "run_program.hpp"

namespace {

using test::bytes;
using test::scratch_directory;

struct read_result {
    bool ok = false;
    long nx = 0, ny = 0, maxval = 0;
    std::string raster;  // the interior, row by row, as bytes
    std::string why;
};

read_result read_back(const std::string& path) {
    read_result r;
    grey::image_matrix<float> u = nullptr;
    r.ok = grey::read_pgm(path, &u, &r.nx, &r.ny, &r.maxval, &r.why);
    if (!r.ok) return r;
    for (long j = 1; j <= r.ny; ++j)
        for (long i = 1; i <= r.nx; ++i) {
            EXPECT_EQ(u[i][j], std::floor(u[i][j]));
            r.raster.push_back(static_cast<char>(static_cast<int>(u[i][j])));
        }
    grey::disalloc_matrix(u, r.nx + 2, r.ny + 2);
    return r;
}

read_result read_bytes(const std::string& content) {
    scratch_directory dir;
    test::write_file(dir / "in.pgm", content);
    return read_back(dir / "in.pgm");
}

struct header_case {
    std::string name;
    std::string file;
    long nx, ny;
    std::string raster;
};

TEST(ReadPgm, AcceptedHeadersAndRasters) {
    const std::string six = bytes({10, 20, 30, 40, 50, 60});
    const std::string long_comment = "# " + std::string(300, 'c') + "\n";
    const header_case cases[] = {
        {"plain", "P5\n3 2\n255\n" + six, 3, 2, six},
        {"as written", "P5 \n3 2 \n255\n" + six, 3, 2, six},
        {"comment lines", "P5\n# one\n#two\n#\n3 2\n255\n" + six, 3, 2, six},
        {"carriage returns", "P5\r\n# note\r\n3 2\r\n255\r\n" + six, 3, 2, six},
        {"blanks before, text after", "P5\n   3\t 2 pixels wide\n255\n" + six, 3, 2, six},
        {"other maximum value", "P5\n3 2\n60\n" + six, 3, 2, six},
        {"raster holds line feed and #", "P5\n2 2\n255\n" + bytes({10, 35, 35, 10}), 2, 2, bytes({10, 35, 35, 10})},
        {"bytes after the raster", "P5\n3 2\n255\n" + six + "trailing", 3, 2, six},
        {"long comment line", "P5\n" + long_comment + "3 2\n255\n" + six, 3, 2, six},
        {"one pixel", "P5\n1 1\n255\n" + bytes({255}), 1, 1, bytes({255})},
    };
    for (const auto& c : cases) {
        read_result r = read_bytes(c.file);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.why;
        EXPECT_EQ(r.nx, c.nx) << c.name;
        EXPECT_EQ(r.ny, c.ny) << c.name;
        EXPECT_EQ(r.raster, c.raster) << c.name;
    }
}

TEST(ReadPgm, PixelOrderIsRowsThenColumns) {
    scratch_directory dir;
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
};

TEST(ReadPgm, RefusedFilesSayWhy) {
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
        {"a PNG file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         "the size line does not begin with two integers; the file does not begin with \"P5\", so it is no binary PGM file"},
        {"a short plain-text PGM", "P2\n30 20\n255\n1 2 3\n", "the plain raster is shorter than width x height samples"},
    };
    for (const auto& c : cases) {
        read_result r = read_bytes(c.file);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.why, c.why) << c.name;
    }
}

TEST(ReadPgm, UnopenableNamesSayWhy) {
    scratch_directory dir;
    EXPECT_EQ(read_back(dir / "missing.pgm").why, "cannot open: No such file or directory");
    EXPECT_EQ(read_back(dir.path).why, "it is a directory");
}

TEST(ReadPgm, ShortRasterFromAPipeIsRefused) {
    scratch_directory dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = fork();
    if (writer == 0) {
        test::write_file(fifo, "P5\n3 2\n255\n" + bytes({1, 2, 3}));
        _exit(0);
    }
    read_result r = read_back(fifo);
    waitpid(writer, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "the raster is shorter than width x height bytes");
}

TEST(WritePgm, HeaderCommentsAndRasterExactly) {
    scratch_directory dir;
    std::string raster(256 * 200, '\0');
    for (size_t k = 0; k < raster.size(); ++k) raster[k] = static_cast<char>(k * 7 % 256);
    auto u = test::matrix_of_bytes<float>(256, 200, raster);
    std::string why;
    ASSERT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "none.pgm", {}, u, 256, 200, 255, &why)));
    EXPECT_EQ(test::read_file(dir / "none.pgm"), "P5 \n256 200 \n255\n" + raster);
    EXPECT_EQ(test::read_file(dir / "none.pgm").size(), 4u + 9u + 4u + 256u * 200u);

    std::vector<std::string> comments = {"# first\n", "# second one\n"};
    ASSERT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "two.pgm", comments, u, 256, 200, 255, &why)));
    EXPECT_EQ(test::read_file(dir / "two.pgm"), "P5 \n# first\n# second one\n256 200 \n255\n" + raster);
    grey::disalloc_matrix(u, 258, 202);

    read_result back = read_back(dir / "two.pgm");
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.nx, 256);
    EXPECT_EQ(back.ny, 200);
    EXPECT_EQ(back.raster, raster);
}

bool write_small(const std::string& path, std::string* why) {
    auto u = test::matrix_of_bytes<float>(2, 1, bytes({1, 2}));
    bool ok = grey::write_pgm<float, grey::clamping_conversion>(path, {}, u, 2, 1, 255, why);
    grey::disalloc_matrix(u, 4, 3);
    return ok;
}

mode_t mode_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(WritePgm, ReplacesFilesWholeAndKeepsWhatTheyWere) {
    scratch_directory dir;
    std::string why;
    const std::string written = "P5 \n2 1 \n255\n" + bytes({1, 2});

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
    lstat((dir / "link.pgm").c_str(), &link);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays a link";
    EXPECT_EQ(test::read_file(dir / "target.pgm"), written);

    EXPECT_FALSE(write_small(dir.path, &why));
    EXPECT_EQ(why, "it is a directory");
    EXPECT_FALSE(write_small(dir / "no/such/dir.pgm", &why));
    EXPECT_EQ(why, "cannot create: No such file or directory");

    EXPECT_EQ(test::directory_entries(dir.path), (std::vector<std::string>{"link.pgm", "new.pgm", "old.pgm", "target.pgm"}))
        << "no temporary file left beside them";
}

TEST(BytePolicies, ClampingConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, int> cases[] = {{-3.0f, 0},   {-0.5f, 0},   {0.99f, 0},  {127.5f, 127},
                                           {254.9f, 254}, {255.0f, 255}, {255.5f, 255}, {999.0f, 255},
                                           {inf, 255},    {-inf, 0},    {std::nanf(""), 0}};
    for (auto [x, byte] : cases) EXPECT_EQ(grey::clamping_conversion::to_byte(x), byte) << x;
}

TEST(BytePolicies, WrappingConversion) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, int> cases[] = {
        {0.99, 0},  {255.9, 255}, {256.0, 0},   {300.7, 44}, {511.5, 255}, {-0.9, 0},  {-1.0, 255},
        {-200.3, 56}, {-32768.0, 0}, {32767.0, 255}, {70000.0, 112}, {inf, 0}, {-inf, 0}, {std::nan(""), 0},
        {1e300, 0},  {-1e300, 0}, {9223372036854774784.0, 0}};
    for (auto [x, byte] : cases) EXPECT_EQ(grey::wrapping_conversion::to_byte(x), byte) << x;
}

}  // namespace
