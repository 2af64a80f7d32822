// Reading and writing in strips of rows: every shape of strip (one row, many
// rows, a last short strip, strips sized from a wide image's width) gives back
// the raster byte for byte, in both directions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/byte_policy.hpp"
#include "image/image_matrix.hpp"
#include "image/pgm.hpp"
#include "image/raster_transfer.hpp"
#include "tests/test_files.hpp"

using namespace grey;

namespace {

struct shape {
    long nx, ny;
};

// Around the static strip buffer: one column makes a strip as long as the
// buffer and a short one, and so do 31 columns (narrower than a tile). Wider
// than strip_bytes / strip_rows the strip is sized from the width: 4096 and
// 16411 columns (not a multiple of the tile) make strips of strip_rows rows
// and a short one; a row wider than the static buffer is one strip, alone
// or with one more row.
const long buffer = static_cast<long>(strip_bytes);
const shape shapes[] = {{1, 1},
                        {3, 2},
                        {17, 5},
                        {4096, buffer / 4096 + 6},
                        {buffer + 37856, 2},
                        {1, buffer + 37856},
                        {31, buffer / 31 + 5},
                        {4096, 2 * strip_rows + 6},
                        {16411, strip_rows + 3},
                        {buffer + 37856, 1}};

template <typename T, typename Policy>
void round_trip(const shape& s, std::mt19937& random) {
    std::string raster(static_cast<std::size_t>(s.nx * s.ny), '\0');
    for (char& byte : raster) byte = static_cast<char>(random() & 0xff);
    const std::string header = "P5 \n# comment\n" + std::to_string(s.nx) + " " + std::to_string(s.ny) + " \n255\n";
    test::scratch_directory dir;
    const std::string name = dir / "in.pgm", copy = dir / "out.pgm";
    test::write_file(name, header + raster);

    image_matrix<T> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    ASSERT_TRUE(read_pgm(name, &u, &nx, &ny, &maxval, &why)) << why;
    ASSERT_EQ(nx, s.nx);
    ASSERT_EQ(ny, s.ny);
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i)
            ASSERT_EQ(u[i][j], static_cast<unsigned char>(raster[static_cast<std::size_t>((j - 1) * nx + i - 1)]))
                << "pixel " << i << ", " << j << " of " << nx << " x " << ny;

    ASSERT_TRUE((write_pgm<T, Policy>(copy, {"# comment\n"}, u, nx, ny, 255, &why))) << why;
    EXPECT_TRUE(test::read_file(copy) == header + raster) << nx << " x " << ny;
    disalloc_matrix(u, nx + 2, ny + 2);
}

TEST(FastPgmIo, EveryStripShapeReadsAndWritesTheSameRaster) {
    std::mt19937 random(1);
    for (const shape& s : shapes) {
        round_trip<float, clamping_conversion>(s, random);
        round_trip<double, wrapping_conversion>(s, random);
    }
}

// A raster that ends inside a strip is refused and nothing is kept. Through
// a pipe, so that the length of a regular file cannot give it away early.
TEST(FastPgmIo, RasterEndingInsideAStripIsRefused) {
    for (const shape& s : {shapes[3], shapes[4], shapes[8]}) {
        test::scratch_directory dir;
        const std::string name = dir / "raster.fifo";
        test::fifo_feeder feeder(name, "P5\n" + std::to_string(s.nx) + " " + std::to_string(s.ny) + "\n255\n" +
                                           std::string(static_cast<std::size_t>(s.nx * s.ny - 1), 'x'));
        ASSERT_TRUE(feeder.ready());
        EXPECT_EQ(test::read_outcome_as<float>(name), "the raster is shorter than width x height bytes")
            << s.nx << " x " << s.ny;
    }
}

}  // namespace
