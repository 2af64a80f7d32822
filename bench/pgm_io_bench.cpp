// The reader's and the writer's raster transfer on one 4096 x 4096 image
// (GREY_BENCH_SIZE to change it), single thread, beside their floor: the same
// number of pixels converted contiguously, bytes to float and float to bytes,
// with no turn from rows to columns. read_pgm and write_pgm add the file
// (a tmpfs where there is one) to the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "byte_policy.hpp"
#include "image_matrix.hpp"
#include "pgm.hpp"
#include "raster_transfer.hpp"
#include "tiled_sample.hpp"

using namespace grey;

namespace {

const long n = bench_size();

image_matrix<float> source() { return bench_image(); }

// The same image in double, as tavin holds it.
image_matrix<double> source_double() {
    static image_matrix<double> u = [] {
        image_matrix<double> d = nullptr;
        alloc_matrix(&d, n + 2, n + 2);
        for (long i = 1; i <= n; ++i)
            for (long j = 1; j <= n; ++j) d[i][j] = source()[i][j];
        return d;
    }();
    return u;
}

template <typename T>
image_matrix<T> source_of() {
    if constexpr (sizeof(T) == sizeof(float)) return source();
    else return source_double();
}

// The file order of the image's bytes, as the reader finds them.
const std::vector<unsigned char>& raster() {
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> r(static_cast<std::size_t>(n * n));
        for (long j = 1; j <= n; ++j)
            for (long i = 1; i <= n; ++i) r[static_cast<std::size_t>((j - 1) * n + i - 1)] = static_cast<unsigned char>(source()[i][j]);
        return r;
    }();
    return bytes;
}

transfer_options form(const benchmark::State& state) { return {.widest_vectors = state.range(0) != 0}; }

template <typename T>
void floor_bytes_to_values(benchmark::State& state) {
    std::vector<T> values(static_cast<std::size_t>(n * n));
    for (auto _ : state) {
        bytes_to_values(raster().data(), n * n, values.data(), form(state));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * n);
}

template <typename T, typename Policy>
void floor_values_to_bytes(benchmark::State& state) {
    std::vector<T> values(static_cast<std::size_t>(n * n));
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = raster()[k];
    std::vector<unsigned char> bytes(values.size());
    for (auto _ : state) {
        values_to_bytes<T, Policy>(values.data(), n * n, bytes.data(), form(state));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * n);
}

// The whole raster through the strip buffer into a matrix, as read_pgm
// moves it once the bytes are in (the copy into the buffer included).
template <typename T>
void transfer_to_columns(benchmark::State& state) {
    image_matrix<T> u = nullptr;
    alloc_matrix(&u, n + 2, n + 2);
    unsigned char* strip = strip_buffer();
    for (auto _ : state) {
        for_each_strip(n, n, [&](long i0, long columns, long j0, long rows) {
            std::copy_n(raster().data() + (j0 - 1) * n + (i0 - 1), rows * columns, strip);
            raster_to_columns(strip, i0, columns, j0, rows, u, form(state));
            return true;
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * n);
    disalloc_matrix(u, n + 2, n + 2);
}

template <typename T, typename Policy>
void transfer_to_raster(benchmark::State& state) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n * n));
    unsigned char* strip = strip_buffer();
    for (auto _ : state) {
        for_each_strip(n, n, [&](long i0, long columns, long j0, long rows) {
            columns_to_raster<T, Policy>(source_of<T>(), i0, columns, j0, rows, strip, form(state));
            std::copy_n(strip, rows * columns, bytes.data() + (j0 - 1) * n + (i0 - 1));
            return true;
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * n);
}

std::string temporary_pgm() {
    const std::filesystem::path shm = "/dev/shm";
    const auto dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return (dir / ("pgm-io-bench-" + std::to_string(getpid()) + ".pgm")).string();
}

void write_pgm(benchmark::State& state) {
    const std::string name = temporary_pgm();
    std::string why;
    for (auto _ : state)
        if (!grey::write_pgm<float, clamping_conversion>(name, {}, source(), n, n, &why))
            state.SkipWithError(why.c_str());
    state.SetBytesProcessed(state.iterations() * n * n);
    std::remove(name.c_str());
}

void read_pgm(benchmark::State& state) {
    const std::string name = temporary_pgm();
    std::string why;
    if (!grey::write_pgm<float, clamping_conversion>(name, {}, source(), n, n, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        image_matrix<float> u = nullptr;
        long nx = 0, ny = 0;
        if (!grey::read_pgm(name, &u, &nx, &ny, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(u[nx][ny]);
        disalloc_matrix(u, nx + 2, ny + 2);
    }
    state.SetBytesProcessed(state.iterations() * n * n);
    std::remove(name.c_str());
}

}  // namespace

// Argument 1: the widest vectors of the processor; 0: the portable form.
// float as gorsel reads and writes it, double as tavin does.
BENCHMARK(floor_bytes_to_values<float>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(transfer_to_columns<float>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_bytes_to_values<double>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(transfer_to_columns<double>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(read_pgm)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_values_to_bytes<float, clamping_conversion>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(transfer_to_raster<float, clamping_conversion>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_values_to_bytes<double, wrapping_conversion>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(transfer_to_raster<double, wrapping_conversion>)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(write_pgm)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
