// tavin holds an image as its samples and looks each up in the table's
// samples. Its bytes must be those of the grey values looked up in the
// table of doubles and written one by one with the wrapping conversion: the
// two paths side by side at every depth, and the pieces that only the
// samples have (the table turned into samples, the look-up of a sample).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "image/byte_policy.hpp"
#include "image/pgm.hpp"
#include "pointops/grey_tables.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_files.hpp"
#include "threads/shared_work.hpp"

using namespace grey;

namespace {

using test::scratch_directory;

const long depths[] = {1, 15, 100, 255, 256, 4095, 65535};

// The binary file of `samples` (file order) at maxval.
std::string file_of(long nx, long ny, long maxval, const std::vector<long>& samples) {
    std::string raster;
    for (long s : samples) {
        if (maxval > 255) raster.push_back(static_cast<char>(s >> 8));
        raster.push_back(static_cast<char>(s & 0xff));
    }
    return "P5\n" + std::to_string(nx) + " " + std::to_string(ny) + "\n" + std::to_string(maxval) + "\n" + raster;
}

struct sample_image {
    const char* name;
    long nx, ny;
    std::vector<long> samples;
};

// Random samples with both ends; every level, so that every entry is
// looked up; one level; and an image of several strips of the transfer
// (a strip holds 256 KiB of raster), so that a strip's edge is crossed.
std::vector<sample_image> images_at(long maxval) {
    std::mt19937 generator(static_cast<unsigned>(maxval) + 7);
    std::uniform_int_distribution<long> level(0, maxval);
    const auto random = [&](long n) {
        std::vector<long> samples(static_cast<std::size_t>(n));
        for (long& s : samples) s = level(generator);
        samples.front() = maxval;
        samples.back() = 0;
        return samples;
    };
    const long side = 256, rows = (maxval + side) / side;
    std::vector<long> every(static_cast<std::size_t>(side * rows));
    for (std::size_t k = 0; k < every.size(); ++k) every[k] = static_cast<long>(k) % (maxval + 1);
    return {
        {"random", 19, 12, random(19 * 12)},
        {"every level", side, rows, every},
        {"one level", 3, 2, std::vector<long>(6, maxval / 2)},
        {"several strips", 1031, 300, random(1031 * 300)},
    };
}

// A transformation as tavin makes it, with the image's element type.
struct transformation {
    std::string name;
    std::function<void(image_matrix<double>, long, long, long, grey_table)> of_values;
    std::function<void(image_matrix<std::uint16_t>, long, long, long, grey_table)> of_samples;
};

// Rescalings within the depth, beyond it at both ends, and so far beyond
// that the entries exceed every integer (which wrap to 0); gamma factors
// whose tables hold fractions, infinity (gamma -1 at 0) and the identity;
// the equalization.
std::vector<transformation> transformations() {
    std::vector<transformation> all;
    const std::pair<double, double> line_ends[] = {{0, -1}, {-20.5, 300.25}, {1e5, -7}, {-1e300, 1e300}};
    for (auto [a, b] : line_ends) {
        // b = -1 stands for the depth's own maximum.
        const auto ends = [a, b](long maxval) { return std::pair{a, b < 0 && a == 0 ? static_cast<double>(maxval) : b}; };
        all.push_back({"rescale to " + std::to_string(a) + ", " + std::to_string(b),
                       [ends](image_matrix<double> u, long nx, long ny, long maxval, grey_table t) {
                           rescale(u, nx, ny, maxval, ends(maxval).first, ends(maxval).second, t);
                       },
                       [ends](image_matrix<std::uint16_t> u, long nx, long ny, long maxval, grey_table t) {
                           rescale(u, nx, ny, maxval, ends(maxval).first, ends(maxval).second, t);
                       }});
    }
    for (double gamma : {2.2, 0.5, 1.0, -1.0, 0.0})
        all.push_back({"gamma " + std::to_string(gamma),
                       [gamma](image_matrix<double>, long, long, long maxval, grey_table t) {
                           gamma_correct(gamma, maxval, t);
                       },
                       [gamma](image_matrix<std::uint16_t>, long, long, long maxval, grey_table t) {
                           gamma_correct(gamma, maxval, t);
                       }});
    all.push_back({"equalize",
                   [](image_matrix<double> u, long nx, long ny, long maxval, grey_table t) {
                       hist_equal(u, nx, ny, maxval, t);
                   },
                   [](image_matrix<std::uint16_t> u, long nx, long ny, long maxval, grey_table t) {
                       hist_equal(u, nx, ny, maxval, t);
                   }});
    return all;
}

// What write_pgm writes of u, through a descriptor of a new file: the same
// bytes as by name, without syncing hundreds of small files.
template <typename T, typename Policy>
std::string written(const std::string& path, image_matrix<T> u, long nx, long ny, long maxval) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    std::string why;
    EXPECT_TRUE((write_pgm_descriptor<T, Policy>(fd, path, {"# c\n"}, u, nx, ny, maxval, &why))) << why;
    ::close(fd);
    return test::read_file(path);
}

// The file written from in.pgm through the table of doubles, each grey
// value looked up and converted as it is written.
std::string through_values(const scratch_directory& dir, const transformation& t) {
    image_matrix<double> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    EXPECT_TRUE(read_pgm(dir / "in.pgm", &u, &nx, &ny, &maxval, &why)) << why;
    std::vector<double> table(static_cast<std::size_t>(maxval + 1));
    t.of_values(u, nx, ny, maxval, table.data());
    apply_table(u, nx, ny, maxval, table.data());
    const std::string file = written<double, wrapping_conversion>(dir / "values.pgm", u, nx, ny, maxval);
    disalloc_matrix(u, nx + 2, ny + 2);
    return file;
}

// The same through the samples, as tavin runs it.
std::string through_samples(const scratch_directory& dir, const transformation& t) {
    image_matrix<std::uint16_t> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    EXPECT_TRUE(read_pgm(dir / "in.pgm", &u, &nx, &ny, &maxval, &why)) << why;
    std::vector<double> table(static_cast<std::size_t>(maxval + 1));
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(maxval + 1));
    t.of_samples(u, nx, ny, maxval, table.data());
    table_samples(table.data(), maxval, samples.data());
    apply_table(u, nx, ny, maxval, samples.data());
    const std::string file = written<std::uint16_t, identity_conversion>(dir / "samples.pgm", u, nx, ny, maxval);
    disalloc_matrix(u, nx + 2, ny + 2);
    return file;
}

// Where two files first differ, or "" where they are the same.
std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    std::size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
    return "byte " + std::to_string(k) + " of " + std::to_string(want.size()) + " (" + std::to_string(got.size()) +
           " written)";
}

// The grey values on one thread are the reference; the samples on one
// thread and on three, in shares down to single values.
TEST(TavinSamples, GiveTheBytesOfGreyValuesLookedUp) {
    const std::vector<transformation> all = transformations();
    for (long maxval : depths)
        for (const sample_image& image : images_at(maxval)) {
            scratch_directory dir;
            test::write_file(dir / "in.pgm", file_of(image.nx, image.ny, maxval, image.samples));
            for (const transformation& t : all) {
                set_work_threads(1, least_values_per_share);
                const std::string want = through_values(dir, t);
                for (long threads : {1L, 3L}) {
                    set_work_threads(threads, threads == 1 ? least_values_per_share : 1);
                    EXPECT_EQ(first_difference(through_samples(dir, t), want), "")
                        << t.name << " at " << maxval << ", " << image.name << ", " << threads << " threads";
                }
            }
        }
    set_work_threads(1, least_values_per_share);
}

// The builders make the same table of samples as of the same whole grey
// values in double, also of samples that no reader gives (above maxval,
// which fall into no bin and still bound the line) and of no pixels.
TEST(TavinSamples, BuildersGiveTheTablesOfTheSameGreyValues) {
    const struct {
        const char* name;
        long maxval, nx, ny;
        std::vector<std::uint16_t> pixels;
    } cases[] = {
        {"within the depth", 100, 3, 2, {7, 0, 100, 55, 55, 9}},
        {"all above the maximum", 100, 2, 1, {200, 150}},
        {"above and below the maximum", 255, 3, 1, {300, 20, 65535}},
        {"one level", 65535, 2, 2, {65535, 65535, 65535, 65535}},
        {"no pixels", 15, 0, 4, {}},
    };
    for (const auto& c : cases) {
        std::vector<double> values(c.pixels.begin(), c.pixels.end());
        test::held_matrix<std::uint16_t> samples(c.nx, c.ny,
                                                 test::matrix_of_raster<std::uint16_t>(c.nx, c.ny, c.pixels));
        test::held_matrix<double> grey_values(c.nx, c.ny, test::matrix_of_raster<double>(c.nx, c.ny, values));
        const auto size = static_cast<std::size_t>(c.maxval + 1);
        std::vector<double> of_samples(size), of_values(size);
        rescale(samples.u, c.nx, c.ny, c.maxval, -3.5, 1000, of_samples.data());
        rescale(grey_values.u, c.nx, c.ny, c.maxval, -3.5, 1000, of_values.data());
        EXPECT_EQ(of_samples, of_values) << "rescale, " << c.name;
        hist_equal(samples.u, c.nx, c.ny, c.maxval, of_samples.data());
        hist_equal(grey_values.u, c.nx, c.ny, c.maxval, of_values.data());
        EXPECT_EQ(of_samples, of_values) << "hist_equal, " << c.name;
    }
}

// Entries outside 0 ... maxval wrap modulo maxval + 1, fractions dropped
// toward zero; what no integer holds gives 0. Entry maxval + 1 lies beyond
// the table and stays as it was.
TEST(TavinSamples, TableEntriesBecomeWrappedSamples) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        long maxval;
        std::vector<double> entries;
        std::vector<std::uint16_t> samples;
    } cases[] = {
        {1, {-1, 2.5}, {1, 0}},
        {100, {-1, 101, 300.7, -200.3, 100.9, -0.9, 1e15 + 1, inf, -inf, nan, 9.3e18, 50},
         {100, 0, 98, 2, 100, 0, 92, 0, 0, 0, 0, 50}},
        {255, {-1, 256, 300.7, -200.3, 255.9, 511.5, -0.9, 2147483648.0, nan, 0.99, 7},
         {255, 0, 44, 56, 255, 255, 0, 0, 0, 0, 7}},
        {65535, {65535.9, 65536, 70000.5, -1, 131073, -65537, 1e300, -inf}, {65535, 0, 4464, 65535, 1, 65535, 0, 0}},
    };
    for (const auto& c : cases) {
        // The entries of the case first, the identity after them.
        std::vector<double> table(static_cast<std::size_t>(c.maxval + 1));
        for (std::size_t k = 0; k < table.size(); ++k)
            table[k] = k < c.entries.size() ? c.entries[k] : static_cast<double>(k);
        constexpr std::uint16_t beyond = 0xbeef;
        std::vector<std::uint16_t> samples(table.size() + 1, beyond);
        table_samples(table.data(), c.maxval, samples.data());
        for (long k = 0; k <= c.maxval; ++k) {
            const auto at = static_cast<std::size_t>(k);
            const long expected = at < c.samples.size() ? c.samples[at] : k;
            ASSERT_EQ(samples[at], expected) << "maxval " << c.maxval << ", entry " << k << " = " << table[at];
        }
        EXPECT_EQ(samples.back(), beyond) << "maxval " << c.maxval << ": written past the table";
    }
}

// A sample takes the sample of its entry; one above maxval has none and
// stays, and the border is never touched.
TEST(TavinSamples, LookUpOfSamples) {
    for (long maxval : {1L, 100L, 255L, 65534L}) {
        std::vector<std::uint16_t> table(static_cast<std::size_t>(maxval + 2));
        for (long k = 0; k <= maxval; ++k) table[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(maxval - k);
        table.back() = 0xbeef;  // beyond the table: no pixel may take it
        const auto top = static_cast<std::uint16_t>(maxval), above = static_cast<std::uint16_t>(maxval + 1);
        const std::vector<std::uint16_t> pixels = {0, top, above, 65535, 1};
        const std::vector<std::uint16_t> expected = {top, 0, above, 65535, static_cast<std::uint16_t>(maxval - 1)};
        test::held_matrix<std::uint16_t> image(5, 1,
                                               test::matrix_of_raster<std::uint16_t>(5, 1, pixels, std::uint16_t{77}));
        apply_table(image.u, 5, 1, maxval, table.data());
        for (long i = 1; i <= 5; ++i)
            EXPECT_EQ(image.u[i][1], expected[static_cast<std::size_t>(i - 1)]) << "maxval " << maxval << ", pixel " << i;
        for (long i = 0; i < 7; ++i) {
            EXPECT_EQ(image.u[i][0], 77) << "border, column " << i;
            EXPECT_EQ(image.u[i][2], 77) << "border, column " << i;
        }
    }
}

}  // namespace
