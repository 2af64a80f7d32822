// run_phases [first-touch] gorsel|tavin IN OUT [m [FACTOR]]: the phases of one
// whole run, timed one by one in a single process, with the page faults each
// one takes:
//   gorsel: read_pgm (float), erosion with mask m (contrast enhancement by
//           FACTOR where one is given), analyse, write_pgm;
//   tavin:  read_pgm (samples), gamma correction 2.2 (table and its use),
//           write_pgm.
// With "first-touch" before the program's name, a matrix of the image's size
// is first obtained and released, and the time that takes (the system
// clearing fresh pages) is its own phase. The read does not find those pages
// again (its page faults are as many), so it still pays its own first touch,
// and the process holds two matrices' worth of memory at its peak.
// It calls only the image core and the operators through their headers, so
// the same source can be linked against an older build of them to show a
// change phase by phase.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "morphology/analyse.hpp"
#include "image/byte_policy.hpp"
#include "pointops/grey_tables.hpp"
#include "image/image_matrix.hpp"
#include "morphology/operators.hpp"
#include "image/pgm.hpp"

using namespace grey;

namespace {

struct phase_clock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    long faults = minor_faults();

    static long minor_faults() {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    }

    void lap(const char* phase) {
        const auto now = std::chrono::steady_clock::now();
        const long f = minor_faults();
        std::printf("%-12s %8.1f ms %8ld faults\n", phase, std::chrono::duration<double, std::milli>(now - start).count(),
                    f - faults);
        start = now;
        faults = f;
    }
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "run_phases: %s\n", what.c_str());
    std::exit(1);
}

// The width and height in the header of a binary PGM file, comments skipped.
bool pgm_size(const std::string& path, long* nx, long* ny) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    long values[2];
    for (long& v : values) {
        while (in >> std::ws && in.peek() == '#') in.ignore(1L << 20, '\n');
        in >> v;
    }
    *nx = values[0];
    *ny = values[1];
    return static_cast<bool>(in) && magic == "P5";
}

template <typename T>
void first_touch(const std::string& in, phase_clock& clock) {
    long nx = 0, ny = 0;
    if (!pgm_size(in, &nx, &ny)) fail("first-touch takes a binary PGM file");
    image_matrix<T> u = nullptr;
    alloc_matrix(&u, nx + 2, ny + 2);
    disalloc_matrix(u, nx + 2, ny + 2);
    clock.lap("first touch");
}

}  // namespace

int main(int argc, char** argv) {
    const bool touch_first = argc > 1 && std::strcmp(argv[1], "first-touch") == 0;
    if (touch_first) {
        --argc;
        ++argv;
    }
    if (argc < 4) fail("usage: run_phases [first-touch] gorsel|tavin IN OUT [m [FACTOR]]");
    const std::string program = argv[1], in = argv[2], out = argv[3];
    const long m = argc > 4 ? std::atol(argv[4]) : 1;
    const bool contrast = argc > 5;
    const float factor = contrast ? std::strtof(argv[5], nullptr) : 0;
    std::string why;
    long nx = 0, ny = 0, maxval = 0;
    phase_clock clock;
    if (program == "gorsel") {
        if (touch_first) first_touch<float>(in, clock);
        image_matrix<float> u = nullptr;
        if (!read_pgm(in, &u, &nx, &ny, &maxval, &why)) fail(why);
        clock.lap("read");
        if (contrast)
            contrast_enhancement(nx, ny, m, factor, u);
        else
            erosion(nx, ny, m, u);
        clock.lap("operate");
        float low, high, mean, variance;
        analyse(u, nx, ny, &low, &high, &mean, &variance);
        clock.lap("statistics");
        if (!write_pgm<float, clamping_conversion>(out, {contrast ? "# contrast enhancement\n" : "# erosion\n"}, u, nx, ny, maxval, &why)) fail(why);
        clock.lap("write");
        std::printf("(mean %.3f)\n", mean);
        disalloc_matrix(u, nx + 2, ny + 2);
    } else if (program == "tavin") {
        if (touch_first) first_touch<std::uint16_t>(in, clock);
        image_matrix<std::uint16_t> u = nullptr;
        if (!read_pgm(in, &u, &nx, &ny, &maxval, &why)) fail(why);
        clock.lap("read");
        grey_table table = nullptr;
        alloc_vector(&table, maxval + 1);
        std::uint16_t* samples = nullptr;
        alloc_vector(&samples, maxval + 1);
        gamma_correct(2.2, maxval, table);
        table_samples(table, maxval, samples);
        apply_table(u, nx, ny, maxval, samples);
        clock.lap("operate");
        if (!write_pgm<std::uint16_t, identity_conversion>(out, {"# gamma correction\n"}, u, nx, ny, maxval, &why))
            fail(why);
        clock.lap("write");
        disalloc_vector(samples, maxval + 1);
        disalloc_vector(table, maxval + 1);
        disalloc_matrix(u, nx + 2, ny + 2);
    } else {
        fail("the first argument is gorsel or tavin");
    }
    return 0;
}
