// Images of every maximum value, 1 to 65535: read as the samples are stored
// (one byte a sample up to 255, two above, the most significant first),
// changed by the operators in their own units, and written back at the depth
// they came in. At 255 every byte is an 8-bit file's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "image/byte_policy.hpp"
#include "tests/image_fixtures.hpp"
#include "morphology/operators.hpp"
#include "image/pgm.hpp"
#include "tests/run_program.hpp"
#include "threads/shared_work.hpp"
#include "tests/test_files.hpp"

namespace {

using test::scratch_directory;

// The values lie on both sides of the step in raster_of: 255 is the last maximum stored in one
// byte a sample, 256 the first stored in two. The ends, 1 and 65535, are the least and the
// greatest that write_pgm takes.
const long maxvals[] = {1, 15, 100, 255, 256, 4095, 65535};

// nx counts columns and ny rows, so a raster holds nx * ny samples, row after row.
struct shape {
    long nx, ny;
};
// One sample; a raster of an odd number of samples (and, at two bytes, of an
// odd number of byte pairs that no vector holds whole); a block with rows
// longer than a vector and a tile of the transfer.
const shape shapes[] = {{1, 1}, {3, 2}, {37, 5}, {70, 33}};

// Samples in file order, 0 ... maxval, with both ends present.
std::vector<long> random_samples(std::mt19937& random, long n, long maxval) {
    // Both bounds belong to the distribution, so maxval itself can be drawn. The generator's
    // numbers are fixed by its seed, but how the distribution maps them is left to the standard
    // library, so the images may differ from one library to another.
    std::uniform_int_distribution<long> sample(0, maxval);
    std::vector<long> samples(static_cast<std::size_t>(n));
    for (long& s : samples) s = sample(random);
    // n has to be at least 1, since front and back need an element. The order matters for a single
    // sample: both lines then set the same one, and 0 is what remains.
    samples.front() = maxval;
    samples.back() = 0;
    return samples;
}

// The binary raster of the samples at maxval.
std::string raster_of(const std::vector<long>& samples, long maxval) {
    std::string raster;
    for (long s : samples) {
        // The maximum decides the width, not the sample: 5 at 65535 becomes 00 05, and 5 at 255
        // just 05. The high byte goes first; 1000 becomes 03 e8.
        if (maxval > 255) raster.push_back(static_cast<char>(s >> 8));
        raster.push_back(static_cast<char>(s & 0xff));
    }
    return raster;
}

std::string plain_raster_of(const std::vector<long>& samples, long nx) {
    std::string text;
    // The raster as decimal text, one image row to a line: with nx = 3 the line feed follows k =
    // 2, 5 and so on, and a space follows each other sample. The separator keeps neighbouring
    // numbers from running together.
    for (std::size_t k = 0; k < samples.size(); ++k)
        text += std::to_string(samples[k]) + ((k + 1) % static_cast<std::size_t>(nx) == 0 ? "\n" : " ");
    return text;
}

std::string sizes(long nx, long ny) { return std::to_string(nx) + " " + std::to_string(ny); }

// The file as write_pgm writes it: "P5 \n", the comment lines, "nx ny \n",
// the maximum and a line feed, the raster.
std::string as_written(long nx, long ny, long maxval, const std::string& comments, const std::string& raster) {
    // Tests compare whole files with this string, so the space before each of the first two line
    // feeds counts. The comments must bring their own line feeds.
    return "P5 \n" + comments + sizes(nx, ny) + " \n" + std::to_string(maxval) + "\n" + raster;
}

// The samples read from `path` as T, checked against the expected ones, then
// written back with Policy; gives the file written.
template <typename T, typename Policy>
std::string read_and_write_back(const std::string& path, long nx, long ny, long maxval,
                                const std::vector<long>& expected, const std::string& where) {
    // The pointer starts as null so that it can tell below whether a matrix was made. EXPECT_TRUE
    // only records a failed read and goes on.
    grey::image_matrix<T> u = nullptr;
    long rx = 0, ry = 0, rmax = 0;
    std::string why;
    EXPECT_TRUE(grey::read_pgm(path, &u, &rx, &ry, &rmax, &why)) << where << ": " << why;
    // The empty string matches no expected file, so the caller's comparison fails as well.
    if (u == nullptr) return "";
    EXPECT_EQ(rx, nx) << where;
    EXPECT_EQ(ry, ny) << where;
    EXPECT_EQ(rmax, maxval) << where;
    // The matrix is indexed [column][row] from 1, the samples from 0 in row order. With nx = 3,
    // pixel i = 2, j = 2 is sample (2 - 1) * 3 + 2 - 1 = 4.
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i)
            if (u[i][j] != static_cast<T>(expected[static_cast<std::size_t>((j - 1) * nx + i - 1)])) {
                ADD_FAILURE() << where << ": pixel " << i << ", " << j << " is " << u[i][j];
                // Both counters are set to their last values, which ends both loops: one report
                // for the first wrong pixel instead of one for each.
                i = nx, j = ny;
            }
    const std::string out = path + ".out";
    // The second pair of parentheses keeps the macro from taking the comma between the template
    // arguments for one between its own.
    EXPECT_TRUE((grey::write_pgm<T, Policy>(out, {"# back\n"}, u, nx, ny, maxval, &why))) << where << ": " << why;
    // The extents passed here include a border of one pixel on each side, hence nx + 2 and ny + 2
    // for pixels numbered from 1.
    grey::disalloc_matrix(u, nx + 2, ny + 2);
    return test::read_file(out);
}

TEST(EveryDepth, SamplesReadAsStoredAndWrittenAtTheInputsDepth) {
    std::mt19937 random(26);
    for (long maxval : maxvals)
        for (const shape& s : shapes) {
            // One set of samples serves the three formats, so a difference between their outcomes
            // comes from the format and not from the image.
            const std::vector<long> samples = random_samples(random, s.nx * s.ny, maxval);
            const std::string raster = raster_of(samples, maxval), m = std::to_string(maxval);
            const struct {
                const char* format;
                std::string file;
            } files[] = {
                {"P5", "P5\n" + sizes(s.nx, s.ny) + "\n" + m + "\n" + raster},
                {"P2", "P2\n" + sizes(s.nx, s.ny) + "\n" + m + "\n" + plain_raster_of(samples, s.nx)},
                {"P7", "P7\nWIDTH " + std::to_string(s.nx) + "\nHEIGHT " + std::to_string(s.ny) +
                           "\nDEPTH 1\nMAXVAL " + m + "\nTUPLTYPE GRAYSCALE\nENDHDR\n" + raster},
            };
            // A single expected file for the three inputs: plain and PAM images too are written
            // back as binary P5. The comment of the input is the one read_and_write_back passes,
            // not one from the file.
            const std::string expected = as_written(s.nx, s.ny, maxval, "# back\n", raster);
            for (const auto& f : files) {
                // A new directory for each format. Within it the three calls write to the same
                // in.pgm.out, which is sound because each call returns the content before the next
                // one overwrites it.
                scratch_directory dir;
                test::write_file(dir / "in.pgm", f.file);
                const std::string where = std::string(f.format) + " " + sizes(s.nx, s.ny) + " at " + m;
                // Three pixel types, each with another conversion. The samples are whole numbers
                // within 0 ... maxval, which clamping, wrapping and identity leave alone, and
                // float holds whole numbers up to 2^24 exactly, so the bytes must come back
                // unchanged in the three cases.
                EXPECT_EQ((read_and_write_back<float, grey::clamping_conversion>(dir / "in.pgm", s.nx, s.ny, maxval,
                                                                                  samples, where + ", float")),
                          expected)
                    << where << ", float";
                EXPECT_EQ((read_and_write_back<double, grey::wrapping_conversion>(dir / "in.pgm", s.nx, s.ny, maxval,
                                                                                   samples, where + ", double")),
                          expected)
                    << where << ", double";
                EXPECT_EQ((read_and_write_back<std::uint16_t, grey::identity_conversion>(
                              dir / "in.pgm", s.nx, s.ny, maxval, samples, where + ", samples")),
                          expected)
                    << where << ", samples";
            }
        }
}

// Through a FIFO the reader cannot see the file's length or go back in it.
std::string outcome_through_pipe(const std::string& content) {
    scratch_directory dir;
    const std::string fifo = dir / "fifo";
    // The text returned here equals no expected outcome, so a system without FIFOs fails the test
    // instead of passing it unnoticed.
    if (mkfifo(fifo.c_str(), 0600) != 0) return "no fifo";
    // Opening a FIFO for writing waits until a reader opens it, and the other way round. Writer
    // and reader therefore need a process each; in one process the first open would never return.
    const pid_t writer = fork();
    if (writer == 0) {
        // The reader may stop at a bad sample and close the FIFO while content is still being
        // written. With the signal ignored, the write gives an error instead of killing the child.
        signal(SIGPIPE, SIG_IGN);
        test::write_file(fifo, content);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent, so the test's own output is not printed twice.
        _exit(0);
    }
    grey::image_matrix<float> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    const bool read = grey::read_pgm(fifo, &u, &nx, &ny, &maxval, &why);
    // The child is collected before either return, so that it is gone before dir goes out of scope
    // and no zombie is left behind.
    waitpid(writer, nullptr, 0);
    if (!read) return why;
    grey::disalloc_matrix(u, nx + 2, ny + 2);
    return "read";
}

// The counterpart of outcome_through_pipe for a regular file, with double pixels where that one
// has float. Both give read_pgm's message on failure and "read" on success, so one table column
// describes both.
std::string outcome_of_file(const std::string& content) {
    scratch_directory dir;
    test::write_file(dir / "in.pgm", content);
    grey::image_matrix<double> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    if (!grey::read_pgm(dir / "in.pgm", &u, &nx, &ny, &maxval, &why)) return why;
    grey::disalloc_matrix(u, nx + 2, ny + 2);
    return "read";
}

// Row and column count from 1. The text is compared as a whole with read_pgm's message, so a
// change in its wording there has to be made here too.
std::string above(long row, long column, long maxval) {
    return "the sample at row " + std::to_string(row) + ", column " + std::to_string(column) +
           " is above the maximum value " + std::to_string(maxval);
}

// A sample one above the maximum at (column, row), all others the maximum.
std::string one_above(const char* magic, long nx, long ny, long maxval, long column, long row) {
    // maxval + 1 has to fit in the sample's width, or raster_of drops its high bits: at 255 the
    // sample 256 would be stored as 0. 65534 is thus the largest maximum usable with two bytes.
    std::vector<long> samples(static_cast<std::size_t>(nx * ny), maxval);
    // The place counts from 1, the index from 0: column 2 of row 2 with nx = 3 is sample 4.
    samples[static_cast<std::size_t>((row - 1) * nx + column - 1)] = maxval + 1;
    const std::string head = std::string(magic) + "\n" + sizes(nx, ny) + "\n" + std::to_string(maxval) + "\n";
    // The second character of the magic number picks the raster: P2 gets decimal text, another one
    // gets bytes.
    return head + (magic[1] == '2' ? plain_raster_of(samples, nx) : raster_of(samples, maxval));
}

TEST(EveryDepth, ASampleAboveTheMaximumIsRefusedWithItsPlace) {
    // Hand-made rasters below are given byte by byte: 3, 232 is 3 * 256 + 232 = 1000, just allowed
    // at a maximum of 1000, and 3, 233 is 1001, refused in column 2. 10 00 is 4096, above 4095
    // although its low byte is 0. The cut raster has 5 of the 6 bytes that three samples need.
    const struct {
        const char* name;
        std::string file;
        std::string outcome;
    } cases[] = {
        {"one byte, the first", one_above("P5", 3, 2, 15, 1, 1), above(1, 1, 15)},
        {"one byte, the last", one_above("P5", 3, 2, 100, 3, 2), above(2, 3, 100)},
        {"a maximum of 1", "P5\n2 1\n1\n" + test::bytes({1, 2}), above(1, 2, 1)},
        {"two bytes, one above 8 bits", one_above("P5", 3, 2, 256, 2, 1), above(1, 2, 256)},
        {"two bytes, 12 bits", one_above("P5", 5, 3, 4095, 4, 3), above(3, 4, 4095)},
        {"two bytes, the high byte alone too large", "P5\n1 1\n4095\n" + test::bytes({0x10, 0x00}), above(1, 1, 4095)},
        {"plain, two bytes", one_above("P2", 4, 2, 4095, 2, 2), above(2, 2, 4095)},
        {"PAM, two bytes",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1000\nTUPLTYPE GRAYSCALE\nENDHDR\n" + test::bytes({3, 232, 3, 233}),
         above(1, 2, 1000)},
        // Many strips: the place counts the rows of the strips before.
        {"in a later strip", one_above("P5", 3000, 600, 4095, 2999, 550), above(550, 2999, 4095)},
        {"in a later strip, one byte", one_above("P5", 3000, 600, 200, 17, 599), above(599, 17, 200)},
        {"in a later strip of the static buffer", one_above("P5", 100, 3000, 65534, 100, 2900), above(2900, 100, 65534)},
        // The same maximum in the file, with every sample at it, reads.
        {"every sample at the maximum", "P5\n2 1\n4095\n" + test::bytes({0x0f, 0xff, 0x0f, 0xff}), "read"},
        {"a raster of two bytes a sample cut in a sample", "P5\n3 1\n65535\n" + test::bytes({1, 2, 3, 4, 5}),
         "the raster is shorter than width x height samples of two bytes"},
    };
    // The place reported must not depend on how many threads share the work, so each case runs
    // with one and with three.
    for (long threads : {1L, 3L}) {
        // The second argument stands in for grey::least_values_per_share, which the end of the
        // test puts back. Lowering it to 1 lets small images be shared out too.
        grey::set_work_threads(threads, 1);
        for (const auto& c : cases) {
            EXPECT_EQ(outcome_of_file(c.file), c.outcome) << c.name << ", " << threads << " threads";
            EXPECT_EQ(outcome_through_pipe(c.file), c.outcome) << c.name << ", through a pipe, " << threads << " threads";
        }
    }
    // The setting outlives the test, so the tests that run after this one in the same process
    // would otherwise inherit three threads and shares of one value.
    grey::set_work_threads(1, grey::least_values_per_share);
}

// A binary file whose maximum-value line gives no number, or none above 0,
// is an 8-bit file: its bytes are its samples, and it is written at 255.
TEST(EveryDepth, AMaximumWithoutANumberIsThatOfEightBits) {
    // 200 lies above the maxima named in these headers, yet must not be refused as a sample above
    // the maximum. It is also above 127, so reading it as a signed byte would show.
    const std::string two = test::bytes({7, 200});
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"no number", "P5\n2 1\nmax\n" + two},
        {"an empty line", "P5\n2 1\n\n" + two},
        {"a maximum of 0", "P5\n2 1\n0\n" + two},
        {"a negative maximum", "P5\n2 1\n-3\n" + two},
    };
    for (const auto& c : cases) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", c.file);
        // The 255 passed here is checked against the maximum read_pgm reports, and the file
        // expected back names 255 whatever the input's line said.
        EXPECT_EQ((read_and_write_back<float, grey::clamping_conversion>(dir / "in.pgm", 2, 1, 255, {7, 200}, c.name)),
                  as_written(2, 1, 255, "# back\n", two))
            << c.name;
    }
}

// The clamping and the wrapping of a value at a maximum: a table of cases,
// then the same conversions as write_pgm makes them, through a file.
TEST(EveryDepth, ClampingAndWrappingAtTheMaximum) {
    // Clamping drops the fraction and limits to 0 ... maxval. Wrapping drops the fraction and
    // takes the remainder by maxval + 1, brought into 0 ... maxval: at 255, 300.7 gives 300 - 256
    // = 44 and -200.3 gives -200 + 256 = 56; at 100, 250 gives 250 - 2 * 101 = 48. Since -0.9
    // loses its fraction first, it wraps to 0, not to the maximum. NaN becomes 0 in both, and an
    // infinity wraps to 0.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        long maxval;
        double x;
        long clamped, wrapped;
    } cases[] = {
        {255, 300.7, 255, 44},     {255, -1.0, 0, 255},      {255, 255.9, 255, 255},   {255, -200.3, 0, 56},
        {65535, 65535.9, 65535, 65535}, {65535, 65536.0, 65535, 0}, {65535, 70000.5, 65535, 4464},
        {65535, -1.0, 0, 65535},   {65535, -0.9, 0, 0},      {65535, 131073.0, 65535, 1},
        {4095, 4096.0, 4095, 0},   {4095, -4097.0, 0, 4095}, {4095, 4095.5, 4095, 4095},
        {100, 100.5, 100, 100},    {100, 101.0, 100, 0},     {100, 250.0, 100, 48},    {100, -1.0, 0, 100},
        {100, -202.0, 0, 0},       {256, 257.0, 256, 0},     {256, 513.2, 256, 256},   {256, -1.0, 0, 256},
        {1, 1.5, 1, 1},            {1, 2.0, 1, 0},           {1, -1.0, 0, 1},          {1, 3.0, 1, 1},
        {15, 16.0, 15, 0},         {15, -16.0, 0, 0},        {15, 1e12 + 7, 15, 7},
        {65535, nan, 0, 0},        {65535, inf, 65535, 0},   {65535, -inf, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string where = std::to_string(c.x) + " at " + std::to_string(c.maxval);
        // Clamping is tried on float and wrapping on double, the pairs written to files below. The
        // wrapping of 1e12 + 7 needs the double: float has steps of 65536 at that size and would
        // lose the 7, while clamping gives 15 either way.
        EXPECT_EQ(grey::clamping_conversion::to_sample(static_cast<float>(c.x), c.maxval), c.clamped) << where;
        EXPECT_EQ(grey::wrapping_conversion::to_sample(c.x, c.maxval), c.wrapped) << where;

        // One pixel written: the header's maximum, and the sample in its width.
        scratch_directory dir;
        std::string why;
        grey::image_matrix<float> f = nullptr;
        // One pixel and its border make 3 x 3, with the pixel itself at [1][1].
        grey::alloc_matrix(&f, 3, 3);
        f[1][1] = static_cast<float>(c.x);
        ASSERT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "f.pgm", {}, f, 1, 1, c.maxval, &why)));
        grey::disalloc_matrix(f, 3, 3);
        grey::image_matrix<double> d = nullptr;
        grey::alloc_matrix(&d, 3, 3);
        d[1][1] = c.x;
        ASSERT_TRUE((grey::write_pgm<double, grey::wrapping_conversion>(dir / "d.pgm", {}, d, 1, 1, c.maxval, &why)));
        grey::disalloc_matrix(d, 3, 3);
        // The empty comment list gives no line between "P5 \n" and the size. raster_of writes the
        // expected sample in one byte or two according to the maximum, so a wrong width fails here
        // as well as a wrong value.
        EXPECT_EQ(test::read_file(dir / "f.pgm"), as_written(1, 1, c.maxval, "", raster_of({c.clamped}, c.maxval)))
            << where;
        EXPECT_EQ(test::read_file(dir / "d.pgm"), as_written(1, 1, c.maxval, "", raster_of({c.wrapped}, c.maxval)))
            << where;
    }
}

// No file has a maximum outside 1 ... 65535, so none is written with one.
TEST(EveryDepth, NoFileIsWrittenWithAMaximumOutsideSixteenBits) {
    // The nearest values outside the range on either side, 0 and 65536, and a negative one.
    for (long maxval : {0L, -1L, 65536L}) {
        scratch_directory dir;
        grey::image_matrix<float> u = nullptr;
        grey::alloc_matrix(&u, 3, 3);
        u[1][1] = 1;
        std::string why;
        EXPECT_FALSE((grey::write_pgm<float, grey::clamping_conversion>(dir / "out.pgm", {}, u, 1, 1, maxval, &why)));
        EXPECT_EQ(why, "the maximum value " + std::to_string(maxval) + " lies outside 1 ... 65535");
        // The refusal has to come before the file is created: the directory must be empty, without
        // even a file of length 0.
        EXPECT_EQ(test::directory_entries(dir.path), std::vector<std::string>{}) << maxval;
        grey::disalloc_matrix(u, 3, 3);
    }
}

// The reference of every operation: the minimum or maximum over the square
// clipped to the image (test::clipped_extreme), on whole numbers.
using plane = std::vector<std::vector<double>>;  // [row][column]
using test::clipped_extreme;

// Applies f pixel by pixel with the value of a first, so with std::minus the result is a - b. b
// must have at least the rows and columns of a, whose extents drive the loops.
plane combined(const plane& a, const plane& b, const std::function<double(double, double)>& f) {
    plane r = a;
    for (std::size_t y = 0; y < a.size(); ++y)
        for (std::size_t x = 0; x < a[y].size(); ++x) r[y][x] = f(a[y][x], b[y][x]);
    return r;
}

TEST(EveryDepth, EveryGorselOperationOnTheSamplesAsStored) {
    // 1.75 has an exact binary form, so the products with whole differences are multiples of a
    // quarter and float holds them without rounding at these sizes. Being constexpr, it can be
    // used in the lambdas below without a capture.
    constexpr float amount = 1.75f;
    using op = std::function<void(long, long, long, grey::image_matrix<float>)>;
    // Each operator stands beside its definition by clipped_extreme, whose last argument is true
    // for the minimum and false for the maximum. The order of the nested calls matters: closing
    // takes the maximum first and then the minimum, opening the reverse.
    const struct {
        const char* name;
        op run;
        std::function<plane(const plane&, long)> reference;
    } operations[] = {
        {"dilation", grey::square_operator(grey::dilation), [](const plane& a, long m) { return clipped_extreme(a, m, false); }},
        {"erosion", grey::square_operator(grey::erosion), [](const plane& a, long m) { return clipped_extreme(a, m, true); }},
        {"closing", grey::square_operator(grey::closing),
         [](const plane& a, long m) { return clipped_extreme(clipped_extreme(a, m, false), m, true); }},
        {"opening", grey::square_operator(grey::opening),
         [](const plane& a, long m) { return clipped_extreme(clipped_extreme(a, m, true), m, false); }},
        {"white top hat", grey::square_operator(grey::white_top_hat),
         [](const plane& a, long m) {
             // The image minus its opening. The opening nowhere exceeds the image, so the result
             // is not negative.
             return combined(a, clipped_extreme(clipped_extreme(a, m, true), m, false), std::minus<double>());
         }},
        {"black top hat", grey::square_operator(grey::black_top_hat),
         [](const plane& a, long m) {
             // Here the image is subtracted, because the closing is nowhere below it.
             return combined(clipped_extreme(clipped_extreme(a, m, false), m, true), a, std::minus<double>());
         }},
        {"selfdual top hat", grey::square_operator(grey::selfdual_top_hat),
         [](const plane& a, long m) {
             // Closing minus opening, which equals the sum of the white and the black top hat.
             return combined(clipped_extreme(clipped_extreme(a, m, false), m, true),
                             clipped_extreme(clipped_extreme(a, m, true), m, false), std::minus<double>());
         }},
        {"contrast enhancement",
         [](long nx, long ny, long m, grey::image_matrix<float> u) { grey::contrast_enhancement(nx, ny, m, amount, u); },
         [](const plane& a, long m) {
             // The result is (white - black) * amount + a: with a = 100, white 10 and black 2 it
             // is 8 * 1.75 + 100 = 114. It can have a fraction, fall below 0 or exceed maxval, so
             // this is the operation that puts the clamping on writing to work.
             const plane white = combined(a, clipped_extreme(clipped_extreme(a, m, true), m, false), std::minus<double>());
             const plane black = combined(clipped_extreme(clipped_extreme(a, m, false), m, true), a, std::minus<double>());
             return combined(combined(white, black, std::minus<double>()), a,
                             [](double d, double x) { return static_cast<float>(d * amount + x); });
         }},
    };
    std::mt19937 random(65535);
    for (long maxval : maxvals)
        for (const shape& s : {shape{1, 1}, shape{7, 3}, shape{23, 19}})
            for (long m : {0L, 1L, 3L}) {
                // The square has a side of 2 m + 1. With m = 0 it is the pixel alone; with m = 3
                // it is 7 wide, more than the 3 rows of the 7 x 3 image, so the clipping at
                // opposite edges meets.
                const std::vector<long> samples = random_samples(random, s.nx * s.ny, maxval);
                plane a(static_cast<std::size_t>(s.ny), std::vector<double>(static_cast<std::size_t>(s.nx)));
                // The plane is [row][column] from 0: with nx = 7, sample 9 goes to row 1, column
                // 2.
                for (long k = 0; k < s.nx * s.ny; ++k)
                    a[static_cast<std::size_t>(k / s.nx)][static_cast<std::size_t>(k % s.nx)] =
                        static_cast<double>(samples[static_cast<std::size_t>(k)]);
                scratch_directory dir;
                test::write_file(dir / "in.pgm", as_written(s.nx, s.ny, maxval, "", raster_of(samples, maxval)));
                for (const auto& o : operations) {
                    const std::string where = std::string(o.name) + " of " + sizes(s.nx, s.ny) + " at " +
                                              std::to_string(maxval) + ", m = " + std::to_string(m);
                    // The image is read afresh for each operation, since the operators work in
                    // place and leave their result in u.
                    grey::image_matrix<float> u = nullptr;
                    long nx = 0, ny = 0, read_maxval = 0;
                    std::string why;
                    ASSERT_TRUE(grey::read_pgm(dir / "in.pgm", &u, &nx, &ny, &read_maxval, &why)) << why;
                    o.run(nx, ny, m, u);
                    const plane expected = o.reference(a, m);
                    std::vector<long> written;
                    for (long j = 1; j <= ny; ++j)
                        for (long i = 1; i <= nx; ++i) {
                            const double e = expected[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
                            // Exact equality is meant. The samples and their differences are whole
                            // numbers and the contrast values multiples of a quarter, so float has
                            // nothing to round.
                            ASSERT_EQ(u[i][j], static_cast<float>(e)) << where << ", pixel " << i << ", " << j;
                            // Repeats the clamping independently of the policy under test: below 0
                            // gives 0, above maxval gives maxval, and the cast drops the fraction,
                            // so 101.75 is written as 101.
                            written.push_back(e < 0 ? 0 : e > static_cast<double>(maxval) ? maxval : static_cast<long>(e));
                        }
                    // Written clamped to 0 ... maxval, at the input's depth.
                    ASSERT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "out.pgm", {}, u, nx, ny,
                                                                                    read_maxval, &why)));
                    grey::disalloc_matrix(u, nx + 2, ny + 2);
                    EXPECT_EQ(test::read_file(dir / "out.pgm"), as_written(nx, ny, maxval, "", raster_of(written, maxval)))
                        << where;
                }
            }
}

// Both programs, as a user runs them: the output keeps the input's maximum
// and sample width, and gorsel's statistics are in the image's own units.
TEST(EveryDepth, BothProgramsWriteAtTheDepthOfTheirInput) {
    scratch_directory dir;
    // 3 x 2: 1000 40000 65535 / 0 300 5
    const std::string raster = test::bytes({0x03, 0xe8, 0x9c, 0x40, 0xff, 0xff, 0x00, 0x00, 0x01, 0x2c, 0x00, 0x05});
    test::write_file(dir / "in.pgm", "P5\n3 2\n65535\n" + raster);

    // With m = 0 the dilation changes nothing, so the output raster must be the input's byte for
    // byte. The statistics are read from standard error, where -s puts them.
    auto gorsel = test::run_program(GORSEL_EXECUTABLE, {.arguments = {"dilation", "-m", "0", "-s", "in.pgm", "out.pgm"},
                                                        .directory = dir.path, .capture_errors = true});
    ASSERT_EQ(gorsel.exit_status, 0) << gorsel.errors;
    EXPECT_EQ(test::read_file(dir / "out.pgm"),
              as_written(3, 2, 65535,
                         "# dilation\n# initial image:   in.pgm\n# struct. element: square\n# size:            1 * 1\n",
                         raster));
    // The mean is 106840 / 6; the variance 665576997.2 as the nearest single
    // precision value holds it.
    EXPECT_EQ(gorsel.errors,
              "minimum:           0.00 \n"
              "maximum:       65535.00 \n"
              "mean:          17806.67 \n"
              "variance:      665577024.00 \n\n");

    // Only the header and the length of tavin's output are checked here; the sample values are the
    // subject of the next test.
    auto tavin = test::run_program(TAVIN_EXECUTABLE, {.arguments = {"gamma", "-g", "1", "in.pgm", "tavin.pgm"},
                                                      .directory = dir.path, .capture_errors = true});
    ASSERT_EQ(tavin.exit_status, 0) << tavin.errors;
    const std::string written = test::read_file(dir / "tavin.pgm");
    const std::string head = "3 2 \n65535\n";
    // The search for the size and maximum lines finds the end of the header whatever comment lines
    // stand before them.
    const auto at = written.find(head);
    ASSERT_NE(at, std::string::npos) << written;
    // Six samples at two bytes are 12 bytes after the header; one byte a sample would leave 6.
    EXPECT_EQ(written.size(), at + head.size() + raster.size()) << "two bytes a sample";
}

// A 16-bit image on standard input, as a file and as a pipe, and from a
// file, to standard output and to a file: the output keeps the maximum and
// two bytes a sample, from either front end. tavin's table then has 65536
// entries; its rescaling to -1 ... 65536 wraps at both ends, so a table or
// a write at 255 shows.
TEST(EveryDepth, SixteenBitsThroughEveryInputAndOutput) {
    // 3 x 2: 1000 40000 65535 / 0 300 5
    const std::string raster = test::bytes({0x03, 0xe8, 0x9c, 0x40, 0xff, 0xff, 0x00, 0x00, 0x01, 0x2c, 0x00, 0x05});
    const std::string image = "P5\n3 2\n65535\n" + raster;
    // -1 + 65537 v / 65535, the fraction dropped, modulo 65536:
    // 999 40000 0 / 65535 299 4
    const std::string rescaled = test::bytes({0x03, 0xe7, 0x9c, 0x40, 0x00, 0x00, 0xff, 0xff, 0x01, 0x2b, 0x00, 0x04});
    const std::string dilated = test::bytes({0x9c, 0x40, 0xff, 0xff, 0xff, 0xff, 0x9c, 0x40, 0xff, 0xff, 0xff, 0xff});
    const std::vector<std::string> dilate = {"dilation", "-m", "1", "-", "-"};
    const std::vector<std::string> rescale = {"rescale", "-a", "-1", "-b", "65536"};
    // Takes its words by value, so that the shared rescale list stays as it is and each case
    // appends its own file names.
    auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // input_file makes standard input a regular file and answers sends the text through a pipe. In
    // the dialogue case, which has no arguments, the answers are the replies, one to a line, and
    // the image comes from the file they name.
    const struct {
        const char* name;
        const char* program;
        test::run_options options;
        std::string raster;  // after "3 2 \n65535\n", on standard output or in out.pgm
    } cases[] = {
        // The dilation of 1 takes the maximum over each pixel's 3 x 3 square,
        // clipped to the image: 40000 in the first column, 65535 in the others.
        {"gorsel, standard input a file", GORSEL_EXECUTABLE, {.arguments = dilate, .input_file = "in.pgm"}, dilated},
        {"gorsel, standard input a pipe", GORSEL_EXECUTABLE, {.arguments = dilate, .answers = image}, dilated},
        {"gorsel, erosion of 0 from a file to a file", GORSEL_EXECUTABLE,
         {.arguments = {"erosion", "-m", "0", "in.pgm", "out.pgm"}}, raster},
        {"tavin, standard input a pipe", TAVIN_EXECUTABLE, {.arguments = with(rescale, {"-", "-"}), .answers = image},
         rescaled},
        {"tavin, standard input a file", TAVIN_EXECUTABLE, {.arguments = with(rescale, {"-", "-"}), .input_file = "in.pgm"},
         rescaled},
        {"tavin, from a file to a file", TAVIN_EXECUTABLE, {.arguments = with(rescale, {"in.pgm", "out.pgm"})},
         rescaled},
        {"tavin's dialogue", TAVIN_EXECUTABLE, {.answers = "in.pgm\n0\n-1\n65536\nout.pgm\n"}, rescaled},
    };
    for (const auto& c : cases) {
        scratch_directory dir;
        test::write_file(dir / "in.pgm", image);
        // The table is const, so the directory and the full input path are set in a copy.
        test::run_options options = c.options;
        options.directory = dir.path;
        // Only input_file gets the directory put before it. The names among the arguments stay
        // relative, since the program is run in that directory.
        if (!options.input_file.empty()) options.input_file = dir / options.input_file;
        options.capture_errors = true;
        const auto run = test::run_program(c.program, options);
        ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.errors;
        // The new directory held just in.pgm, so an out.pgm there can only come from this run and
        // tells which of the two outputs to check.
        const bool to_file = test::file_exists(dir / "out.pgm");
        const std::string written = to_file ? test::read_file(dir / "out.pgm") : run.output;
        const std::string head = "3 2 \n65535\n";
        const auto at = written.find(head);
        ASSERT_NE(at, std::string::npos) << c.name << ": " << ::testing::PrintToString(written);
        EXPECT_EQ(written.substr(0, 4), "P5 \n") << c.name;
        EXPECT_EQ(written.substr(at + head.size()), c.raster) << c.name;
    }
}

// The shell's command -v succeeds when it finds the program. The name enters the command line
// unquoted, so it must be a plain word.
bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

// The braces make the redirection cover the whole command, even a chain of several, and the &&
// keeps it from running elsewhere if cd fails. The path stands in single quotes and so must not
// contain one.
bool shell(const scratch_directory& dir, const std::string& command) {
    const std::string line = "cd '" + dir.path + "' && { " + command + "; } 2> tool-errors";
    return std::system(line.c_str()) == 0;
}

// netpbm makes the 16-bit input, reads the output at its maximum, and its
// dilation with the same square gives the same samples. (Its erosion is left
// out: it starts its minimum at 255, so above that maximum it is wrong.)
TEST(EveryDepth, NetpbmReadsTheOutputAndDilatesAlike) {
    if (!on_path("pamdepth") || !on_path("pamfile") || !on_path("pgmmorphconv") || !on_path("pnmtoplainpnm"))
        GTEST_SKIP() << "netpbm is not installed (Debian package netpbm)";
    scratch_directory dir;
    std::mt19937 random(16);
    std::string raster;
    // 256 divides the generator's range of 2^32, so the remainder favours no byte. Without a
    // distribution in between, the raster is the same with each standard library.
    for (int k = 0; k < 41 * 23; ++k) raster.push_back(static_cast<char>(random() % 256));
    test::write_file(dir / "eight.pgm", test::pgm(41, 23, raster));
    // pamdepth stretches 0 ... 255 to 0 ... 65535, a factor of 257: 200 becomes 51400. The 5 x 5
    // square is the one gorsel uses for m = 2. The doubled backslashes leave \n for the shell's
    // printf to turn into line feeds.
    ASSERT_TRUE(shell(dir, "pamdepth 65535 eight.pgm > wide.pgm && pnmtoplainpnm wide.pgm > wide-plain.pgm && "
                           "printf 'P1\\n5 5\\n0 0 0 0 0\\n0 0 0 0 0\\n0 0 0 0 0\\n0 0 0 0 0\\n0 0 0 0 0\\n' > square.pbm && "
                           "pgmmorphconv -dilate square.pbm wide.pgm > theirs.pgm"));
    // The same image in binary and in plain form must give the same dilation.
    for (const char* input : {"wide.pgm", "wide-plain.pgm"}) {
        auto run = test::run_program(GORSEL_EXECUTABLE, {.arguments = {"dilation", "-m", "2", input, "ours.pgm"},
                                                         .directory = dir.path, .capture_errors = true});
        ASSERT_EQ(run.exit_status, 0) << run.errors;
        ASSERT_TRUE(shell(dir, "pamfile ours.pgm > described"));
        EXPECT_NE(test::read_file(dir / "described").find("PGM raw, 41 by 23  maxval 65535"), std::string::npos)
            << test::read_file(dir / "described");
        // The rasters alike: both headers end in "65535\n".
        const std::string ours = test::read_file(dir / "ours.pgm"), theirs = test::read_file(dir / "theirs.pgm");
        // The lengths are checked first because the sizes are unsigned: for a shorter file the
        // subtraction below would wrap round and substr would throw.
        ASSERT_GT(ours.size(), 41u * 23u * 2u);
        ASSERT_GT(theirs.size(), 41u * 23u * 2u);
        // The last 41 * 23 * 2 = 1886 bytes are the raster. Comparing from the end passes over the
        // headers, which may differ in comments and spacing.
        EXPECT_EQ(ours.substr(ours.size() - 41 * 23 * 2), theirs.substr(theirs.size() - 41 * 23 * 2)) << input;
        // The six characters just before the raster are the maximum and its line feed, which
        // confirms that the raster starts where the comparison took it to.
        EXPECT_EQ(ours.substr(ours.size() - 41 * 23 * 2 - 6, 6), "65535\n");
    }
    // The equalized samples have no counterpart from netpbm here, so pamfile checks just the
    // format, the size and the maximum.
    auto tavin = test::run_program(TAVIN_EXECUTABLE, {.arguments = {"equalize", "wide.pgm", "tavin.pgm"},
                                                      .directory = dir.path, .capture_errors = true});
    ASSERT_EQ(tavin.exit_status, 0) << tavin.errors;
    ASSERT_TRUE(shell(dir, "pamfile tavin.pgm > described"));
    EXPECT_NE(test::read_file(dir / "described").find("PGM raw, 41 by 23  maxval 65535"), std::string::npos)
        << test::read_file(dir / "described");
}

}  // namespace
