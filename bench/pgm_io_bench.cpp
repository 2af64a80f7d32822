// The reader's and the writer's raster transfer on one 4096 x 4096 image
// (GREY_BENCH_SIZE to change it), single thread, beside their floor: the same
// number of pixels converted contiguously, bytes to float and float to bytes,
// with no turn from rows to columns. read_pgm and write_pgm add the file
// (a tmpfs where there is one) to the same work.
//
// Then the same pixel count (33.5 million) in three shapes, narrow to wide,
// so that the cost per pixel can be compared across widths: the transfers
// through a strip sized from the width and through the fixed strip of
// strip_bytes (rows as many as fit it, as every width once had), and
// read_pgm and write_pgm as each program calls them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "image/byte_policy.hpp"
#include "image/image_matrix.hpp"
#include "image/pgm.hpp"
#include "image/raster_transfer.hpp"
#include "bench/tiled_sample.hpp"

using namespace grey;

namespace {

const long n = bench_size();

image_matrix<float> source() { return bench_image(); }

// The same image in double, as tavin's tables hold grey values.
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
    strip_buffer strip(n, n);
    for (auto _ : state) {
        for_each_strip(n, n, strip.size, [&](long i0, long columns, long j0, long rows) {
            std::copy_n(raster().data() + (j0 - 1) * n + (i0 - 1), rows * columns, strip.bytes);
            raster_to_columns(strip.bytes, i0, columns, j0, rows, u, form(state));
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
    strip_buffer strip(n, n);
    for (auto _ : state) {
        for_each_strip(n, n, strip.size, [&](long i0, long columns, long j0, long rows) {
            columns_to_raster<T, Policy>(source_of<T>(), i0, columns, j0, rows, strip.bytes, form(state));
            std::copy_n(strip.bytes, rows * columns, bytes.data() + (j0 - 1) * n + (i0 - 1));
            return true;
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * n);
}

// The same two transfers at a maximum value (argument 1): at 255 the bytes
// above, at 65535 two bytes a sample with their own transposition and byte
// swap; the raster holds the image's grey values times 257, as a 16-bit
// file made from it holds them. Bytes processed count pixels, as above.
const std::vector<unsigned char>& raster_at(long maxval) {
    static std::vector<unsigned char> wide = [] {
        std::vector<unsigned char> r(static_cast<std::size_t>(2 * n * n));
        for (std::size_t k = 0; k < raster().size(); ++k) r[2 * k] = r[2 * k + 1] = raster()[k];
        return r;
    }();
    return maxval > 255 ? wide : raster();
}

template <typename T>
void transfer_to_columns_at(benchmark::State& state) {
    const long maxval = state.range(1), bytes = sample_bytes(maxval);
    image_matrix<T> u = nullptr;
    alloc_matrix(&u, n + 2, n + 2);
    strip_buffer strip(n * bytes, n);
    for (auto _ : state) {
        for_each_strip(n, n, strip.size / static_cast<std::size_t>(bytes), [&](long i0, long columns, long j0, long rows) {
            std::copy_n(raster_at(maxval).data() + bytes * ((j0 - 1) * n + (i0 - 1)), bytes * rows * columns, strip.bytes);
            raster_to_columns(strip.bytes, i0, columns, j0, rows, u, form(state), nullptr, maxval);
            return true;
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * n);
    disalloc_matrix(u, n + 2, n + 2);
}

template <typename T, typename Policy>
void transfer_to_raster_at(benchmark::State& state) {
    const long maxval = state.range(1), bytes = sample_bytes(maxval);
    image_matrix<T> u = nullptr;
    alloc_matrix(&u, n + 2, n + 2);
    for (long i = 1; i <= n; ++i)
        for (long j = 1; j <= n; ++j) u[i][j] = source_of<T>()[i][j] * static_cast<T>(maxval / 255);
    std::vector<unsigned char> file(static_cast<std::size_t>(bytes * n * n));
    strip_buffer strip(n * bytes, n);
    for (auto _ : state) {
        for_each_strip(n, n, strip.size / static_cast<std::size_t>(bytes), [&](long i0, long columns, long j0, long rows) {
            columns_to_raster<T, Policy>(u, i0, columns, j0, rows, strip.bytes, form(state), nullptr, maxval);
            std::copy_n(strip.bytes, bytes * rows * columns, file.data() + bytes * ((j0 - 1) * n + (i0 - 1)));
            return true;
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * n);
    disalloc_matrix(u, n + 2, n + 2);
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
        if (!grey::write_pgm<float, clamping_conversion>(name, {}, source(), n, n, 255, &why))
            state.SkipWithError(why.c_str());
    state.SetBytesProcessed(state.iterations() * n * n);
    std::remove(name.c_str());
}

void read_pgm(benchmark::State& state) {
    const std::string name = temporary_pgm();
    std::string why;
    if (!grey::write_pgm<float, clamping_conversion>(name, {}, source(), n, n, 255, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        image_matrix<float> u = nullptr;
        long nx = 0, ny = 0, maxval = 0;
        if (!grey::read_pgm(name, &u, &nx, &ny, &maxval, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(u[nx][ny]);
        disalloc_matrix(u, nx + 2, ny + 2);
    }
    state.SetBytesProcessed(state.iterations() * n * n);
    std::remove(name.c_str());
}

// One image of nx x ny at a time, in float and double, and its raster: made
// when a benchmark of another shape first asks for it, the previous one given
// back (each shape holds about 470 MB).
struct shaped_image {
    long nx = 0, ny = 0;
    image_matrix<float> f = nullptr;
    image_matrix<double> d = nullptr;
    std::vector<unsigned char> raster;
};

const shaped_image& image_of(long nx, long ny) {
    static shaped_image s;
    if (s.nx == nx && s.ny == ny) return s;
    if (s.f != nullptr) {
        disalloc_matrix(s.f, s.nx + 2, s.ny + 2);
        disalloc_matrix(s.d, s.nx + 2, s.ny + 2);
    }
    s.nx = nx;
    s.ny = ny;
    s.f = tiled_sample(nx, ny);
    alloc_matrix(&s.d, nx + 2, ny + 2);
    s.raster.assign(static_cast<std::size_t>(nx * ny), 0);
    for (long i = 1; i <= nx; ++i)
        for (long j = 1; j <= ny; ++j) {
            s.d[i][j] = s.f[i][j];
            s.raster[static_cast<std::size_t>((j - 1) * nx + i - 1)] = static_cast<unsigned char>(s.f[i][j]);
        }
    return s;
}

template <typename T>
image_matrix<T> matrix_of(const shaped_image& s) {
    if constexpr (sizeof(T) == sizeof(float)) return s.f;
    else return s.d;
}

// Arguments: nx, ny, and 1 for the strip sized from the width, 0 for the
// fixed strip of strip_bytes. The widest vectors where there are any.
std::size_t strip_of(const benchmark::State& state, const strip_buffer& sized) {
    return state.range(2) != 0 ? sized.size : strip_bytes;
}

template <typename T>
void shaped_to_columns(benchmark::State& state) {
    const long nx = state.range(0), ny = state.range(1);
    const shaped_image& s = image_of(nx, ny);
    image_matrix<T> u = nullptr;
    alloc_matrix(&u, nx + 2, ny + 2);
    strip_buffer strip(nx, ny);
    for (auto _ : state) {
        for_each_strip(nx, ny, strip_of(state, strip), [&](long i0, long columns, long j0, long rows) {
            std::copy_n(s.raster.data() + (j0 - 1) * nx + (i0 - 1), rows * columns, strip.bytes);
            raster_to_columns(strip.bytes, i0, columns, j0, rows, u);
            return true;
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * nx * ny);
    disalloc_matrix(u, nx + 2, ny + 2);
}

template <typename T, typename Policy>
void shaped_to_raster(benchmark::State& state) {
    const long nx = state.range(0), ny = state.range(1);
    const shaped_image& s = image_of(nx, ny);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(nx * ny));
    strip_buffer strip(nx, ny);
    for (auto _ : state) {
        for_each_strip(nx, ny, strip_of(state, strip), [&](long i0, long columns, long j0, long rows) {
            columns_to_raster<T, Policy>(matrix_of<T>(s), i0, columns, j0, rows, strip.bytes);
            std::copy_n(strip.bytes, rows * columns, bytes.data() + (j0 - 1) * nx + (i0 - 1));
            return true;
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * nx * ny);
}

// Arguments: nx, ny. As gorsel (float, clamping), and double with the wrapping
// conversion of tavin's table entries.
template <typename T, typename Policy>
void shaped_write_pgm(benchmark::State& state) {
    const long nx = state.range(0), ny = state.range(1);
    const shaped_image& s = image_of(nx, ny);
    const std::string name = temporary_pgm();
    std::string why;
    for (auto _ : state)
        if (!grey::write_pgm<T, Policy>(name, {}, matrix_of<T>(s), nx, ny, 255, &why)) state.SkipWithError(why.c_str());
    state.SetBytesProcessed(state.iterations() * nx * ny);
    std::remove(name.c_str());
}

template <typename T>
void shaped_read_pgm(benchmark::State& state) {
    const long nx = state.range(0), ny = state.range(1);
    const shaped_image& s = image_of(nx, ny);
    const std::string name = temporary_pgm();
    std::string why;
    if (!grey::write_pgm<float, clamping_conversion>(name, {}, s.f, nx, ny, 255, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        image_matrix<T> u = nullptr;
        long rx = 0, ry = 0, maxval = 0;
        if (!grey::read_pgm(name, &u, &rx, &ry, &maxval, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(u[rx][ry]);
        disalloc_matrix(u, rx + 2, ry + 2);
    }
    state.SetBytesProcessed(state.iterations() * nx * ny);
    std::remove(name.c_str());
}

// Narrow, between, wide; each benchmark runs all three before the next.
void shapes(benchmark::internal::Benchmark* b) {
    for (long sized : {1L, 0L})
        for (auto [nx, ny] : {std::pair{2048L, 16384L}, std::pair{4096L, 8192L}, std::pair{16384L, 2048L}})
            b->Args({nx, ny, sized});
}

void shapes_as_read_and_written(benchmark::internal::Benchmark* b) {
    for (auto [nx, ny] : {std::pair{2048L, 16384L}, std::pair{4096L, 8192L}, std::pair{16384L, 2048L}})
        b->Args({nx, ny});
}

}  // namespace

// Argument 1: the widest vectors of the processor; 0: the portable form.
// float as gorsel reads and writes it, double with the wrapping conversion of
// tavin's table entries.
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

// Arguments: the vectors as above, then the maximum value.
BENCHMARK(transfer_to_columns_at<float>)->Args({1, 255})->Args({1, 65535})->Args({0, 65535})->Unit(benchmark::kMillisecond);
BENCHMARK(transfer_to_columns_at<double>)->Args({1, 255})->Args({1, 65535})->Args({0, 65535})->Unit(benchmark::kMillisecond);
BENCHMARK(transfer_to_raster_at<float, clamping_conversion>)
    ->Args({1, 255})->Args({1, 65535})->Args({0, 65535})->Unit(benchmark::kMillisecond);
BENCHMARK(transfer_to_raster_at<double, wrapping_conversion>)
    ->Args({1, 255})->Args({1, 65535})->Args({0, 65535})->Unit(benchmark::kMillisecond);

BENCHMARK(shaped_to_columns<float>)->Apply(shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(shaped_to_columns<double>)->Apply(shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(shaped_to_raster<float, clamping_conversion>)->Apply(shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(shaped_to_raster<double, wrapping_conversion>)->Apply(shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(shaped_read_pgm<float>)->Apply(shapes_as_read_and_written)->Unit(benchmark::kMillisecond);
BENCHMARK(shaped_read_pgm<double>)->Apply(shapes_as_read_and_written)->Unit(benchmark::kMillisecond);
BENCHMARK(shaped_write_pgm<float, clamping_conversion>)->Apply(shapes_as_read_and_written)->Unit(benchmark::kMillisecond);
BENCHMARK(shaped_write_pgm<double, wrapping_conversion>)->Apply(shapes_as_read_and_written)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
