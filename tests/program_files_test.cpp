// The input and output image of a run, read and written where a descriptor
// given stands, in the process itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "image/byte_policy.hpp"
#include "tests/image_fixtures.hpp"
#include "console/program_files.hpp"
#include "tests/test_files.hpp"

namespace {

using test::scratch_directory;

// Any descriptor given is the image's, descriptor 0 too: the name only shows
// it, and no file of that name is opened or made; the bytes are those written
// under a name. Standard input is set aside meanwhile and comes back after.
TEST(ProgramFiles, EveryDescriptorGivenIsWhereTheImageGoesOrComesFrom) {
    scratch_directory dir;
    const std::string raster = "\x01\x02\x03\x04\x05\x06";
    auto image = test::matrix_of_bytes<float>(3, 2, raster);
    std::string why;
    ASSERT_TRUE((grey::write_pgm<float, grey::clamping_conversion>(dir / "by-name.pgm", {}, image, 3, 2, 255, &why)))
        << why;
    grey::disalloc_matrix(image, 5, 4);
    const std::string by_name = test::read_file(dir / "by-name.pgm");
    const int kept_input = dup(0);
    ASSERT_GE(kept_input, 0);
    for (const int number : {0, 9}) {
        const int kept = dup(number);  // -1 where nothing is open there
        const std::string written = dir / ("written-" + std::to_string(number) + ".pgm");
        const int out = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        ASSERT_EQ(dup2(out, number), number);
        auto u = test::matrix_of_bytes<float>(3, 2, raster);
        const std::string shown = dir / "only-shown.pgm";
        const std::string name =
            grey::write_output_image<float, grey::clamping_conversion>("q", shown, {}, u, 3, 2, 255, number);
        grey::disalloc_matrix(u, 5, 4);
        if (kept >= 0) dup2(kept, number);
        else close(number);
        if (kept >= 0) close(kept);
        close(out);
        EXPECT_EQ(name, shown) << number;
        EXPECT_FALSE(test::file_exists(shown)) << number;
        EXPECT_EQ(test::read_file(written), by_name) << number;

        const int in = open(written.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        const int kept_again = dup(number);
        ASSERT_EQ(dup2(in, number), number);
        grey::image_matrix<float> v = nullptr;
        long nx = 0, ny = 0, maxval = 0;
        const bool read = grey::read_input_image(shown, &v, &nx, &ny, &maxval, number);
        if (kept_again >= 0) dup2(kept_again, number);
        else close(number);
        if (kept_again >= 0) close(kept_again);
        close(in);
        ASSERT_TRUE(read) << number;
        EXPECT_EQ(nx, 3);
        EXPECT_EQ(ny, 2);
        EXPECT_EQ(v[1][1], 1) << number;
        EXPECT_EQ(v[3][2], 6) << number;
        grey::disalloc_matrix(v, nx + 2, ny + 2);
    }
    ASSERT_EQ(dup2(kept_input, 0), 0);
    close(kept_input);
}

}  // namespace
