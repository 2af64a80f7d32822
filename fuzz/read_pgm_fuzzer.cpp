// Arbitrary bytes as the content of an input file. Whatever read_pgm makes of
// them must keep the reader's promises: a refusal says why and holds nothing;
// an image has sizes of at least 1 and interior values that are whole numbers
// 0..255; and write_pgm of it reads back equal. Both element types and both
// byte policies are held to this.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/byte_policy.hpp"
#include "fuzz/fuzz_check.hpp"
#include "image/pgm.hpp"
#include "tests/test_files.hpp"

namespace {

using grey::image_matrix;

struct scratch_files {
    std::string input, output;
};

const scratch_files& files() {
    static const scratch_files paths = [] {
        std::string directory = fuzz::scratch_directory_for_this_run("read-pgm-fuzz");
        return scratch_files{directory + "/in.pgm", directory + "/out.pgm"};
    }();
    return paths;
}

template <typename T, typename Policy>
void check_reader(const scratch_files& paths) {
    image_matrix<T> u = nullptr;
    long nx = -1, ny = -1, maxval = 0;
    std::string why;
    if (!grey::read_pgm(paths.input, &u, &nx, &ny, &maxval, &why)) {
        fuzz::require(!why.empty(), "a refusal without a reason");
        fuzz::require(u == nullptr, "a refusal that handed out a matrix");
        return;
    }
    fuzz::require(nx >= 1 && ny >= 1, "sizes below 1");
    fuzz::require(maxval >= 1 && maxval <= 65535, "a maximum value outside 1 ... 65535");
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i) {
            T v = u[i][j];
            fuzz::require(v >= 0 && v <= static_cast<T>(maxval) && v == std::floor(v), "an interior value that is no sample");
        }

    fuzz::require(grey::write_pgm<T, Policy>(paths.output, {"# read back\n"}, u, nx, ny, maxval, &why), "write_pgm failed");
    image_matrix<T> back = nullptr;
    long back_nx = 0, back_ny = 0, back_maxval = 0;
    fuzz::require(grey::read_pgm(paths.output, &back, &back_nx, &back_ny, &back_maxval, &why),
                  "the written file does not read");
    fuzz::require(back_nx == nx && back_ny == ny, "the written file has other sizes");
    fuzz::require(back_maxval == maxval, "the written file has another maximum value");
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i) fuzz::require(back[i][j] == u[i][j], "the written file has other values");
    grey::disalloc_matrix(back, nx + 2, ny + 2);
    grey::disalloc_matrix(u, nx + 2, ny + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const scratch_files& paths = files();
    test::write_file(paths.input, std::string(reinterpret_cast<const char*>(data), size));
    check_reader<float, grey::clamping_conversion>(paths);
    check_reader<double, grey::wrapping_conversion>(paths);
    return 0;
}
