// Kernels of gorsel on one nx x ny image (4096 x 4096 unless GREY_BENCH_SIZE
// says otherwise), single thread. Every iteration starts from the same input:
// the copy is made with the timer paused.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "morphology/block_extremes.hpp"
#include "morphology/full_scan.hpp"
#include "image/image_matrix.hpp"
#include "morphology/operators.hpp"
#include "bench/tiled_sample.hpp"

using namespace grey;

namespace {

// Times the in-place grey-value filters by running each through one shared loop. A registration at
// the end supplies the mask size m as range(0); the benchmark function wraps one filter call in a
// lambda that captures m, and run_on_fresh_copies applies it to a work matrix refilled before each
// timed call. The side n is set once, during static initialization, so it is fixed before any
// benchmark starts.
const long n = bench_size();

image_matrix<float> source() { return bench_image(); }

// Pixels occupy indices 1 to n in both directions, hence matrices of n + 2. The border at 0 and n
// + 1 is not copied, so a filter gets whatever the work matrix holds there.
void copy_interior(image_matrix<float> from, image_matrix<float> to) {
    for (long i = 1; i <= n; ++i)
        for (long j = 1; j <= n; ++j) to[i][j] = from[i][j];
}

template <typename Operation>
void run_on_fresh_copies(benchmark::State& state, Operation operation) {
    image_matrix<float> work = nullptr;
    alloc_matrix(&work, n + 2, n + 2);
    for (auto _ : state) {
        state.PauseTiming();
        // The operation overwrites its input, so without this refill the second iteration would
        // filter an already filtered image.
        copy_interior(source(), work);
        state.ResumeTiming();
        operation(work);
        // Makes the compiler treat the results in work as observed, so that it cannot drop the
        // stores.
        benchmark::ClobberMemory();
    }
    // Counts pixels, so the reported items per second are pixels per second whatever m is.
    state.SetItemsProcessed(state.iterations() * n * n);
    disalloc_matrix(work, n + 2, n + 2);
}

void erosion(benchmark::State& state) {
    const long m = state.range(0);
    // The qualifier is needed: inside this namespace a plain erosion finds the benchmark function,
    // which hides the filter.
    run_on_fresh_copies(state, [m](image_matrix<float> u) { grey::erosion(n, n, m, u); });
}
void dilation(benchmark::State& state) {
    const long m = state.range(0);
    run_on_fresh_copies(state, [m](image_matrix<float> u) { grey::dilation(n, n, m, u); });
}
// The two ways the pass along x can run, and the portable vectors, apart.
void erosion_in_strips(benchmark::State& state) {
    const long m = state.range(0);
    run_on_fresh_copies(state, [m](image_matrix<float> u) {
        grey::filter_blockwise<grey::smaller>(n, n, m, u, u, {.in_step_limit = 0});
    });
}
void erosion_in_step(benchmark::State& state) {
    const long m = state.range(0);
    run_on_fresh_copies(state, [m](image_matrix<float> u) {
        // 2^40 needs a long of 64 bits.
        grey::filter_blockwise<grey::smaller>(n, n, m, u, u, {.in_step_limit = 1L << 40});
    });
}
void erosion_portable(benchmark::State& state) {
    const long m = state.range(0);
    run_on_fresh_copies(state, [m](image_matrix<float> u) {
        grey::filter_blockwise<grey::smaller>(n, n, m, u, u, {.widest_vectors = false});
    });
}
void erosion_full_scan(benchmark::State& state) {
    const long m = state.range(0);
    run_on_fresh_copies(state, [m](image_matrix<float> u) { grey::erosion_full_scan(n, n, m, u); });
}
void opening(benchmark::State& state) {
    const long m = state.range(0);
    run_on_fresh_copies(state, [m](image_matrix<float> u) { grey::opening(n, n, m, u); });
}
void contrast_enhancement(benchmark::State& state) {
    const long m = state.range(0);
    run_on_fresh_copies(state, [m](image_matrix<float> u) { grey::contrast_enhancement(n, n, m, 0.5f, u); });
}

}  // namespace

// Both the filter and the benchmark function are visible under this name here; the function type
// that the registration expects selects the one taking a State.
BENCHMARK(erosion)->Arg(1)->Arg(5)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(dilation)->Arg(1)->Arg(5)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(erosion_in_strips)->Arg(1)->Arg(5)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(erosion_in_step)->Arg(1)->Arg(5)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(erosion_portable)->Arg(1)->Arg(5)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);
// The full-window scan costs in proportion to m: small masks only.
BENCHMARK(erosion_full_scan)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(opening)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(contrast_enhancement)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
