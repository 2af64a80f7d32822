// The per-pixel kernels that can share their work out over threads, at 64²
// and 4096², for the path of one thread: run it with GREY_THREADS=1 (or under
// taskset -c 0). It calls only the headers of the image core, the operators
// and the tables, so the same source also links against an older build of
// them, and the two can be run side by side (BENCHMARKS.md):
//     GREY_THREADS=1 one_thread_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "morphology/analyse.hpp"
#include "image/byte_policy.hpp"
#include "pointops/grey_tables.hpp"
#include "morphology/operators.hpp"
#include "image/raster_transfer.hpp"
#include "bench/tiled_sample.hpp"

namespace {

using namespace grey;

// The sample tiled to n x n, held for every case of that size.
struct held_sample {
    long n;
    image_matrix<float> image;
    image_matrix<float> work;
    image_matrix<double> values;
    image_matrix<std::uint16_t> samples;
    explicit held_sample(long side) : n(side), image(tiled_sample(side, side)) {
        alloc_matrix(&work, n + 2, n + 2);
        alloc_matrix(&values, n + 2, n + 2);
        alloc_matrix(&samples, n + 2, n + 2);
    }
    void fresh_work() {
        for (long i = 1; i <= n; ++i) std::memcpy(work[i] + 1, image[i] + 1, static_cast<std::size_t>(n) * sizeof(float));
    }
    // The sample's grey values times `scale`: 257 spreads 0 ... 255 over
    // 0 ... 65535, as a 16-bit image of the same scene holds them.
    void fresh_values(double scale = 1) {
        for (long i = 1; i <= n; ++i)
            for (long j = 1; j <= n; ++j) values[i][j] = image[i][j] * scale;
    }
    // The same as the samples tavin holds.
    void fresh_samples(long scale = 1) {
        for (long i = 1; i <= n; ++i)
            for (long j = 1; j <= n; ++j)
                samples[i][j] = static_cast<std::uint16_t>(static_cast<long>(image[i][j]) * scale);
    }
};

held_sample& sample(long n) {
    static held_sample small(64), large(4096);
    return n == 64 ? small : large;
}

template <typename Operation>
void on_fresh_copy(benchmark::State& state, Operation operation) {
    held_sample& s = sample(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        s.fresh_work();
        state.ResumeTiming();
        operation(s.n, s.work);
        benchmark::ClobberMemory();
    }
}

void erosion_m1(benchmark::State& state) {
    on_fresh_copy(state, [](long n, image_matrix<float> u) { erosion(n, n, 1, u); });
}

void white_top_hat_m1(benchmark::State& state) {
    on_fresh_copy(state, [](long n, image_matrix<float> u) { white_top_hat(n, n, 1, u); });
}

void contrast_enhancement_m1(benchmark::State& state) {
    on_fresh_copy(state, [](long n, image_matrix<float> u) { contrast_enhancement(n, n, 1, 0.5f, u); });
}

void statistics(benchmark::State& state) {
    held_sample& s = sample(state.range(0));
    float min = 0, max = 0, mean = 0, variance = 0;
    for (auto _ : state) {
        analyse(s.image, s.n, s.n, &min, &max, &mean, &variance);
        benchmark::DoNotOptimize(variance);
    }
}

// The whole raster through the strip buffer, each way.
void raster_to_floats(benchmark::State& state) {
    held_sample& s = sample(state.range(0));
    const strip_buffer strip(s.n, s.n);
    std::memset(strip.bytes, 77, strip.size);
    for (auto _ : state) {
        for_each_strip(s.n, s.n, strip.size, [&](long i0, long width, long j0, long count) {
            raster_to_columns(strip.bytes, i0, width, j0, count, s.work);
            return true;
        });
        benchmark::ClobberMemory();
    }
}

void doubles_to_raster(benchmark::State& state) {
    held_sample& s = sample(state.range(0));
    s.fresh_values();
    const strip_buffer strip(s.n, s.n);
    for (auto _ : state) {
        for_each_strip(s.n, s.n, strip.size, [&](long i0, long width, long j0, long count) {
            columns_to_raster<double, wrapping_conversion>(s.values, i0, width, j0, count, strip.bytes);
            return true;
        });
        benchmark::ClobberMemory();
    }
}

// The table of maxval + 1 entries built, turned into samples and looked
// up, as tavin does at the depth of maxval.
template <typename Build>
void table_then_look_up(benchmark::State& state, long maxval, Build build) {
    held_sample& s = sample(state.range(0));
    std::vector<double> table(static_cast<std::size_t>(maxval + 1));
    std::vector<std::uint16_t> samples(table.size());
    for (auto _ : state) {
        state.PauseTiming();
        s.fresh_samples(maxval == 255 ? 1 : 257);
        state.ResumeTiming();
        build(s.n, maxval, s.samples, table.data());
        table_samples(table.data(), maxval, samples.data());
        apply_table(s.samples, s.n, s.n, maxval, samples.data());
        benchmark::ClobberMemory();
    }
}

void rescaling(benchmark::State& state, long maxval) {
    table_then_look_up(state, maxval, [](long n, long top, image_matrix<std::uint16_t> u, double* t) {
        rescale(u, n, n, top, 10, 200, t);
    });
}

void gamma(benchmark::State& state, long maxval) {
    table_then_look_up(state, maxval,
                       [](long, long top, image_matrix<std::uint16_t>, double* t) { gamma_correct(2.2, top, t); });
}

void equalization(benchmark::State& state, long maxval) {
    table_then_look_up(state, maxval,
                       [](long n, long top, image_matrix<std::uint16_t> u, double* t) { hist_equal(u, n, n, top, t); });
}

}  // namespace

BENCHMARK(erosion_m1)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(white_top_hat_m1)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(contrast_enhancement_m1)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(statistics)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(raster_to_floats)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(doubles_to_raster)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rescaling, , 255)->Name("rescaling")->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gamma, , 255)->Name("gamma")->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(equalization, , 255)->Name("equalization")->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rescaling, , 65535)->Name("rescaling_16_bit")->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gamma, , 65535)->Name("gamma_16_bit")->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(equalization, , 65535)->Name("equalization_16_bit")->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
