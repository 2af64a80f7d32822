// What the progress line costs. A whole gorsel run in-process (read the
// benchmark photograph tiled to 4096 x 4096 from a file, contrast
// enhancement with m = 2, the statistics, write the result) with the
// progress drawn and erased on a descriptor, against the same run with no
// progress terminal; run with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true to have the two side by side.
// The line is drawn from the first unit of work on, not after half a second,
// so every change of the percentage is written: more than a run at a
// terminal ever draws. It goes to /dev/null, so the terminal's own drawing,
// another process's work, is not counted. And one call of progress_advance,
// drawing each time or with nothing shown, for the cost per call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "morphology/analyse.hpp"
#include "image/byte_policy.hpp"
#include "morphology/operators.hpp"
#include "image/pgm.hpp"
#include "outlets/progress.hpp"
#include "outlets/run_hooks.hpp"
#include "bench/tiled_sample.hpp"

namespace grey {

// Every change of the percentage is drawn, from the start of the work.
double progress_quiet_seconds() { return 0; }

}  // namespace grey

using namespace grey;

namespace {

const long n = bench_size();

// The input file, written once, in a tmpfs where there is one.
const std::string& input_file() {
    static const std::string name = [] {
        std::string path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/progress-bench-in.pgm");
        std::string why;
        if (!write_pgm<float, clamping_conversion>(path, {}, bench_image(), n, n, 255, &why)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), why.c_str());
            std::exit(2);
        }
        return path;
    }();
    return name;
}

int null_descriptor() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

void whole_run(benchmark::State& state) {
    const bool shown = state.range(0) != 0;
    const std::string output = input_file() + ".out";
    show_progress_on(shown ? null_descriptor() : -1);
    for (auto _ : state) {
        image_matrix<float> u = nullptr;
        long nx = 0, ny = 0, maxval = 0;
        std::string why;
        if (!read_pgm(input_file(), &u, &nx, &ny, &maxval, &why)) state.SkipWithError(why.c_str());
        progress_start("contrast enhancement", 5);
        contrast_enhancement(nx, ny, 2, 2.0f, u);
        float min = 0, max = 0, mean = 0, variance = 0;
        analyse(u, nx, ny, &min, &max, &mean, &variance);
        progress_advance();
        progress_finish();
        benchmark::DoNotOptimize(variance);
        if (!write_pgm<float, clamping_conversion>(output, {"# contrast enhancement\n"}, u, nx, ny, 255, &why))
            state.SkipWithError(why.c_str());
        disalloc_matrix(u, nx + 2, ny + 2);
    }
    show_progress_on(-1);
    std::remove(output.c_str());
}
BENCHMARK(whole_run)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A percentage that changes at every call, so that every call draws.
void advance_drawing(benchmark::State& state) {
    show_progress_on(state.range(0) != 0 ? null_descriptor() : -1);
    for (auto _ : state) {
        progress_start("contrast enhancement", 100);
        for (int k = 0; k < 100; ++k) progress_advance();
        progress_finish();
    }
    show_progress_on(-1);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(advance_drawing)->ArgName("shown")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
