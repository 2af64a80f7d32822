#include "image/raster_transfer.hpp"

#include "image/matrix_residency.hpp"
#include "image/storage_plan.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "image/byte_policy.hpp"
#include "threads/cpu_features.hpp"
#include "threads/shared_work.hpp"

#if defined(__SSE2__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
#include <emmintrin.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace grey {

std::size_t strip_bytes_for(long nx, long ny) {
    if (nx < 1 || ny < 1) return strip_bytes;
    const long rows = std::min(ny, std::max(strip_rows, static_cast<long>(strip_bytes) / nx));
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(nx), static_cast<std::size_t>(rows), &bytes)) return strip_bytes;
    return std::max(bytes, strip_bytes);
}

namespace {

// A block of `bytes`, or nullptr. One of 2 MiB or more is taken in huge pages
// where the kernel offers them: in pages of 4 KiB a 16384-wide image's strip
// (4 MiB) faulted 1024 times in each direction, more than the whole matrix.
unsigned char* strip_block(std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (bytes >= huge_page && bytes <= SIZE_MAX - huge_page) {
        const std::size_t whole = (bytes + huge_page - 1) & ~(huge_page - 1);
        void* block = std::aligned_alloc(huge_page, whole);
        if (block != nullptr) madvise(block, whole, MADV_HUGEPAGE);
        return static_cast<unsigned char*>(block);
    }
#endif
    return static_cast<unsigned char*>(std::malloc(bytes));
}

}  // namespace

strip_buffer::strip_buffer(long nx, long ny) : bytes(nullptr), size(strip_bytes) {
    alignas(64) static unsigned char static_buffer[strip_bytes];
    std::size_t wanted = strip_bytes_for(nx, ny);
    // A matrix on disk is met a strip at a time by every column: the more
    // rows a strip holds, the longer each column's run in the file that is
    // read or written back at once.
    if (matrices_on_disk()) wanted = std::max(wanted, disk_strip_bytes(nx, ny));
    if (wanted > strip_bytes) {
        bytes = strip_block(wanted);
        if (bytes != nullptr) size = wanted;
    }
    if (bytes == nullptr) bytes = static_buffer;
}

strip_buffer::~strip_buffer() {
    if (size > strip_bytes) std::free(bytes);
}

// Both buffers are faulted in here, on one thread. The workers fill a strip
// side by side, each its own columns of every row, and a row of 4096 bytes
// is a page: left to them, every page was faulted by all of them at once,
// and writing a 4096-wide image took thousands of faults where it needs 512.
spare_strip_buffer::spare_strip_buffer(const strip_buffer& first) : bytes(nullptr) {
    if (first.size <= strip_bytes || work_threads() < 2) return;
    bytes = strip_block(first.size);
    if (bytes == nullptr) return;
    std::memset(bytes, 0, first.size);
    std::memset(first.bytes, 0, first.size);
}

spare_strip_buffer::~spare_strip_buffer() { std::free(bytes); }

namespace {

// Pixels cross between the row-major strip and the column blocks in square
// tiles of this side. Filling the strip column by column puts consecutive
// bytes width bytes apart, and with a width of 4096 every one of them falls
// into the same set of the first-level cache; a tile of bytes (1 KiB) stays
// in that cache while it is turned, and the strip is read and written whole
// cache lines at a time. Measured on 4096 x 4096 against tiles of 64 (shorter
// column runs, fewer of them in flight at once): writing takes a fifth less
// time, reading doubles an eighth less, reading floats about the same.
constexpr long tile_side = 32;

#if defined(__SSE2__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
// The low and the high halves of x and y interleaved in runs of `bytes`.
template <long bytes>
[[gnu::always_inline]] inline void interleave(__m128i x, __m128i y, __m128i& low, __m128i& high) {
    if constexpr (bytes == 1) {
        low = _mm_unpacklo_epi8(x, y), high = _mm_unpackhi_epi8(x, y);
    } else if constexpr (bytes == 2) {
        low = _mm_unpacklo_epi16(x, y), high = _mm_unpackhi_epi16(x, y);
    } else if constexpr (bytes == 4) {
        low = _mm_unpacklo_epi32(x, y), high = _mm_unpackhi_epi32(x, y);
    } else {
        static_assert(bytes == 8);
        low = _mm_unpacklo_epi64(x, y), high = _mm_unpackhi_epi64(x, y);
    }
}

// The rounds of interleaving from the run of d samples of one column that
// each register of `in` holds: a round pairs in[g + h] with in[g + d + h]
// (g a multiple of 2d, h < d) into out[g + 2h] and out[g + 2h + 1], and
// doubles the run. The last round's registers are whole columns, stored as
// soon as each pair is made: holding all of them first runs out of
// registers.
template <long sample_bytes, int d>
[[gnu::always_inline]] inline void interleave_rounds(__m128i* in, __m128i* out, unsigned char* to, long to_stride) {
    constexpr int n = 16 / static_cast<int>(sample_bytes);
    if constexpr (2 * d == n) {
#pragma GCC unroll 16
        for (int h = 0; h < d; ++h) {
            __m128i column, next_column;
            interleave<d * sample_bytes>(in[h], in[d + h], column, next_column);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + sample_bytes * (2 * h) * to_stride), column);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + sample_bytes * (2 * h + 1) * to_stride), next_column);
        }
    } else {
#pragma GCC unroll 16
        for (int g = 0; g < n; g += 2 * d)
#pragma GCC unroll 16
            for (int h = 0; h < d; ++h)
                interleave<d * sample_bytes>(in[g + h], in[g + d + h], out[g + 2 * h], out[g + 2 * h + 1]);
        interleave_rounds<sample_bytes, 2 * d>(out, in, to, to_stride);
    }
}

// One square block of the samples of `sample_bytes` that a register holds,
// 16 x 16 bytes or 8 x 8 samples of two bytes, to[x * to_stride + y] =
// from[y * from_stride + x] (strides in samples). Samples of two bytes are
// swapped on the way: the raster holds the most significant byte first, the
// tile the processor's own order, and the swap is its own inverse, so the
// one block serves both directions.
template <long sample_bytes>
[[gnu::always_inline]] inline void transpose_block(const unsigned char* from, long from_stride, unsigned char* to,
                                                   long to_stride) {
    constexpr int n = 16 / static_cast<int>(sample_bytes);
    __m128i a[n], b[n];
#pragma GCC unroll 16
    for (int y = 0; y < n; ++y) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + sample_bytes * y * from_stride));
        if constexpr (sample_bytes == 1) a[y] = x;
        else a[y] = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    }
    interleave_rounds<sample_bytes, 1>(a, b, to, to_stride);
}

// The side of transpose_block's square for samples of `bytes`.
template <long bytes>
constexpr long block_side = 16 / bytes;
#else
template <long bytes>
constexpr long block_side = 1 << 30;  // no blocks: every sample goes the plain way
#endif

// The walk of a transpose over rows x columns items: whole blocks of
// side x side through block(y0, x0), then the items right of and below them
// one by one through one(y, x). The side with the long stride (the strip,
// lines width bytes apart that all fall into one set of the first-level
// cache) is finished a cache line at a time before the next: `along_from`
// walks the blocks along the lines of `from` (reading the strip), otherwise
// along those of `to` (writing it). Where no blocks are built, the side
// exceeds every image and only `one` runs. Inlined whole into each
// transpose, so that each is compiled as one function for its tile.
template <bool along_from, long side, typename Block, typename One>
[[gnu::always_inline]] inline void transpose_walk(long rows, long columns, Block block, One one) {
    const long block_rows = rows / side * side, block_columns = columns / side * side;
    if (along_from) {
        for (long y0 = 0; y0 < block_rows; y0 += side)
            for (long x0 = 0; x0 < block_columns; x0 += side) block(y0, x0);
    } else {
        for (long x0 = 0; x0 < block_columns; x0 += side)
            for (long y0 = 0; y0 < block_rows; y0 += side) block(y0, x0);
    }
    for (long y = 0; y < block_rows; ++y)
        for (long x = block_columns; x < columns; ++x) one(y, x);
    for (long y = block_rows; y < rows; ++y)
        for (long x = 0; x < columns; ++x) one(y, x);
}

// to[x * to_stride + y] = from[y * from_stride + x] for y < rows, x < columns,
// samples of `bytes` (strides in samples); those of two bytes swapped on the
// way, as in transpose_block.
template <bool along_from, long bytes>
[[gnu::always_inline]] inline void transpose_samples(const unsigned char* from, long from_stride, long rows,
                                                     long columns, unsigned char* to, long to_stride) {
    transpose_walk<along_from, block_side<bytes>>(
        rows, columns,
        [&]([[maybe_unused]] long y0, [[maybe_unused]] long x0) {
#if defined(__SSE2__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
            transpose_block<bytes>(from + bytes * (y0 * from_stride + x0), from_stride,
                                   to + bytes * (x0 * to_stride + y0), to_stride);
#endif
        },
        [&](long y, long x) {
            const unsigned char* f = from + bytes * (y * from_stride + x);
            unsigned char* t = to + bytes * (x * to_stride + y);
            for (long b = 0; b < bytes; ++b) t[b] = f[bytes - 1 - b];
        });
}

// `width` values of type T side by side, in a vector the compiler maps to
// the instructions of the target. Passed by pointer only, so that no vector
// wider than the baseline crosses a call in the portable build.
template <typename T, long width_>
struct lanes {
    using element = T;
    static constexpr long width = width_;
    typedef T values __attribute__((vector_size(width * sizeof(T))));
    typedef std::int32_t integers __attribute__((vector_size(width * sizeof(std::int32_t))));

};

// Clamping: NaN and everything below 0 give 0 (-0.0 passes the test but
// truncates to 0 all the same), above maxval gives maxval, and what is left
// lies in 0 ... maxval, where truncation to a 32-bit integer is truncation
// to a sample. Always exact.
template <typename L>
bool convert_lanes(clamping_conversion, const typename L::element* from, std::int32_t* to, long maxval) {
    typename L::values x;
    std::memcpy(&x, from, sizeof x);
    const typename L::values zero = {}, top = zero + static_cast<typename L::element>(maxval);
    x = x >= zero ? x : zero;
    x = x > top ? top : x;
    const typename L::integers k = __builtin_convertvector(x, typename L::integers);
    std::memcpy(to, &k, sizeof k);
    return true;
}

// Wrapping: strictly between -2^31 and 2^31 truncation fits a 32-bit integer
// and its low sixteen bits are those of the 64-bit truncation. Exact when
// every lane lies there; otherwise (huge values, the infinities, NaN) the
// caller takes the per-value form.
template <typename L>
bool convert_lanes(wrapping_conversion, const typename L::element* from, std::int32_t* to, long) {
    typename L::values x;
    std::memcpy(&x, from, sizeof x);
    const typename L::values zero = {}, limit = zero + static_cast<typename L::element>(2147483648.0);
    const auto fits = (x > -limit) & (x < limit);
    x = fits ? x : zero;
    const typename L::integers k = __builtin_convertvector(x, typename L::integers);
    std::memcpy(to, &k, sizeof k);
    bool all_fit = true;
    for (long l = 0; l < L::width; ++l) all_fit = all_fit && fits[l];
    return all_fit;
}

// How the 32-bit integers of the lanes become samples. Clamped integers lie
// in 0 ... maxval already, and wrapped ones at the full range of the sample
// (255 in a byte, 65535 in two) keep the low bits the sample holds: both are
// cut to the sample's type. A wrap modulo any other power of two keeps the
// bits of maxval; any other modulus goes value by value.
enum class cut { to_type, masked, per_value };

// Samples written as they are lie in 0 ... maxval already: cut to the type.
template <typename Policy>
cut cut_for(long maxval) {
    if (!std::is_same_v<Policy, wrapping_conversion> || maxval == 255 || maxval == 65535) return cut::to_type;
    if (((maxval + 1) & maxval) == 0) return cut::masked;
    return cut::per_value;
}

// Runs of up to 64 values: converted in vectors to 32-bit integers, then cut
// to samples in a plain loop, which the compiler turns into packs (a
// vector of integers cut to bytes directly goes one lane at a time). A run
// with any lane the vectors cannot take exactly is redone value by value.
// Samples written as they are need no vectors of integers: a plain loop,
// which the compiler narrows a vector at a time.
template <typename T, typename Policy, long width, cut how, typename S>
void values_to_samples_in(const T* from, long n, S* to, long maxval) {
    if constexpr (std::is_same_v<Policy, identity_conversion>) {
        for (long k = 0; k < n; ++k) to[k] = static_cast<S>(from[k]);
    } else if constexpr (how == cut::per_value) {
        for (long k = 0; k < n; ++k) to[k] = static_cast<S>(Policy::to_sample(from[k], maxval));
    } else {
        constexpr long run = 64;
        const auto mask = static_cast<std::int32_t>(maxval);
        for (long k = 0; k < n; k += run) {
            const long length = std::min(run, n - k), in_vectors = length / width * width;
            alignas(64) std::int32_t integers[run];
            bool exact = true;
            for (long b = 0; b < in_vectors; b += width)
                exact = convert_lanes<lanes<T, width>>(Policy{}, from + k + b, integers + b, maxval) && exact;
            if constexpr (how == cut::masked)
                for (long b = 0; b < in_vectors; ++b) to[k + b] = static_cast<S>(integers[b] & mask);
            else
                for (long b = 0; b < in_vectors; ++b) to[k + b] = static_cast<S>(integers[b]);
            for (long b = exact ? in_vectors : 0; b < length; ++b)
                to[k + b] = static_cast<S>(Policy::to_sample(from[k + b], maxval));
        }
    }
}

// A plain loop: the compiler widens and converts a vector of samples at a time.
template <typename T, typename S>
void samples_to_values_in(const S* __restrict from, long n, T* __restrict to) {
    for (long k = 0; k < n; ++k) to[k] = static_cast<T>(from[k]);
}

// Each column's run lies in its own block, so the hardware cannot guess the
// next one: ask for the run this many columns ahead (those past the
// rectangle's last column, `end`, are not asked for).
constexpr long prefetch_ahead = 8;

template <typename T>
void prefetch_run(image_matrix<T> u, long i, long end, long j, long rows) {
    if (i >= end) return;
    T* run = u[i] + j;
    for (long r = 0; r < rows; r += 64 / static_cast<long>(sizeof(T))) __builtin_prefetch(run + r, 1);
    __builtin_prefetch(run + rows - 1, 1);  // the run seldom starts a cache line
}

// The strip's bytes, written only on the way to the raster.
template <bool to_raster>
using raster_bytes = std::conditional_t<to_raster, unsigned char*, const unsigned char*>;

// The rectangle's columns i0 ... i0 + columns_in - 1 of u and their samples
// of `bytes` bytes in the strip, `stride` samples from one row to the next,
// through a tile that stays in the first-level cache. Into u, each tile of
// the strip is turned into columns, then each column converted to values;
// into the strip (to_raster), each column is converted to samples, then the
// tile is turned into rows.
template <bool to_raster, typename T, typename Policy, long width, long bytes, cut how>
void columns_through_tiles(image_matrix<T> u, long i0, long columns_in, long j0, long count,
                           raster_bytes<to_raster> strip, long stride, long maxval) {
    using sample = std::conditional_t<bytes == 1, unsigned char, std::uint16_t>;
    alignas(64) sample tile[tile_side * tile_side];  // column after column
    for (long c0 = 0; c0 < columns_in; c0 += tile_side) {
        const long columns = std::min(tile_side, columns_in - c0);
        for (long r0 = 0; r0 < count; r0 += tile_side) {
            const long rows = std::min(tile_side, count - r0);
            const auto raster = strip + bytes * (r0 * stride + c0);
            if constexpr (!to_raster)
                transpose_samples<true, bytes>(raster, stride, rows, columns, reinterpret_cast<unsigned char*>(tile),
                                               tile_side);
            for (long c = 0; c < columns; ++c) {
                prefetch_run(u, i0 + c0 + c + prefetch_ahead, i0 + columns_in, j0 + r0, rows);
                if constexpr (to_raster)
                    values_to_samples_in<T, Policy, width, how>(u[i0 + c0 + c] + j0 + r0, rows, tile + c * tile_side,
                                                                maxval);
                else
                    samples_to_values_in(tile + c * tile_side, rows, u[i0 + c0 + c] + j0 + r0);
            }
            if constexpr (to_raster)
                transpose_samples<false, bytes>(reinterpret_cast<const unsigned char*>(tile), tile_side, columns, rows,
                                                raster, stride);
        }
    }
}

// n contiguous values to n samples of `bytes` bytes, the most significant first.
template <typename T, typename Policy, long width, long bytes, cut how>
void values_to_bytes_in(const T* from, long n, unsigned char* to, long maxval) {
    if constexpr (bytes == 1) {
        values_to_samples_in<T, Policy, width, how>(from, n, to, maxval);
    } else {
        constexpr long run = 64;
        for (long k = 0; k < n; k += run) {
            const long length = std::min(run, n - k);
            std::uint16_t samples[run];
            values_to_samples_in<T, Policy, width, how>(from + k, length, samples, maxval);
            for (long b = 0; b < length; ++b) {
                to[2 * (k + b)] = static_cast<unsigned char>(samples[b] >> 8);
                to[2 * (k + b) + 1] = static_cast<unsigned char>(samples[b]);
            }
        }
    }
}

template <typename T, long bytes>
void bytes_to_values_in(const unsigned char* __restrict from, long n, T* __restrict to) {
    if constexpr (bytes == 1) samples_to_values_in(from, n, to);
    else
        for (long k = 0; k < n; ++k) to[k] = static_cast<T>(from[2 * k] << 8 | from[2 * k + 1]);
}

// The portable form: vectors of 16 bytes, which every vector unit has (SSE2
// is part of x86-64, NEON of AArch64).
template <typename T>
constexpr long portable_width = 16 / sizeof(T);

#if defined(GREY_WIDEST_VECTORS)
// The same source once more for processors with AVX2, in vectors of 32
// bytes, chosen at run time. Everything it calls is inlined into it, so all
// of it is built for AVX2.
template <typename T>
constexpr long widest_width = 32 / sizeof(T);

template <bool to_raster, typename T, typename Policy, long bytes, cut how>
__attribute__((target("avx2"), flatten)) void columns_through_tiles_avx2(image_matrix<T> u, long i0, long width,
                                                                           long j0, long count,
                                                                           raster_bytes<to_raster> strip, long stride,
                                                                           long maxval) {
    columns_through_tiles<to_raster, T, Policy, widest_width<T>, bytes, how>(u, i0, width, j0, count, strip, stride,
                                                                              maxval);
}

template <typename T, typename Policy, long bytes, cut how>
__attribute__((target("avx2"), flatten)) void values_to_bytes_avx2(const T* from, long n, unsigned char* to,
                                                                     long maxval) {
    values_to_bytes_in<T, Policy, widest_width<T>, bytes, how>(from, n, to, maxval);
}

template <typename T, long bytes>
__attribute__((target("avx2"), flatten)) void bytes_to_values_avx2(const unsigned char* from, long n, T* to) {
    bytes_to_values_in<T, bytes>(from, n, to);
}
#endif

// Unused where only the portable form is built.
[[maybe_unused]] bool widest(transfer_options options) { return widest_vectors_run(options.widest_vectors); }

// Calls f with the sample width and the cut of maxval as template arguments
// (std::integral_constant), so that each form is compiled on its own.
template <typename Policy, typename F>
void with_form(long maxval, F f) {
    using one = std::integral_constant<long, 1>;
    using two = std::integral_constant<long, 2>;
    using to_type = std::integral_constant<cut, cut::to_type>;
    using masked = std::integral_constant<cut, cut::masked>;
    using per_value = std::integral_constant<cut, cut::per_value>;
    const cut how = cut_for<Policy>(maxval);
    if (sample_bytes(maxval) == 1) {
        if (how == cut::to_type) f(one{}, to_type{});
        else if (how == cut::masked) f(one{}, masked{});
        else f(one{}, per_value{});
    } else {
        if (how == cut::to_type) f(two{}, to_type{});
        else if (how == cut::masked) f(two{}, masked{});
        else f(two{}, per_value{});
    }
}

// The rectangle is shared out by runs of whole tiles of columns: each thread
// has columns of its own, so it alone touches their blocks (the first touch
// of a new matrix happens here, while it is read) and, but for the edges of
// its run, its own cache lines of the strip.
constexpr long columns_per_item = 2 * tile_side;

template <typename Transfer>
void share_columns(long width, long count, Transfer transfer, const meanwhile_task* meanwhile) {
    const long items = (width + columns_per_item - 1) / columns_per_item;
    share_items(
        items, columns_per_item * count,
        [&](long first, long last) {
            const long c0 = first * columns_per_item;
            transfer(c0, std::min(last * columns_per_item, width) - c0);
        },
        meanwhile);
}

}  // namespace

long first_sample_above(const unsigned char* samples, long n, long maxval) {
    if (maxval >= 65535 || maxval == 255) return -1;  // every sample the width holds is allowed
    // The largest of a run first, a loop the compiler vectorises; only a
    // run that holds a sample above maxval is looked at one by one.
    constexpr long run = 1024;
    const bool two = sample_bytes(maxval) == 2;
    auto at = [&](long k) -> long { return two ? (samples[2 * k] << 8 | samples[2 * k + 1]) : samples[k]; };
    for (long k0 = 0; k0 < n; k0 += run) {
        const long end = std::min(n, k0 + run);
        unsigned largest = 0;
        if (two)
            for (long k = k0; k < end; ++k)
                largest = std::max(largest, static_cast<unsigned>(samples[2 * k] << 8 | samples[2 * k + 1]));
        else
            for (long k = k0; k < end; ++k) largest = std::max(largest, static_cast<unsigned>(samples[k]));
        if (largest <= static_cast<unsigned long>(maxval)) continue;
        for (long k = k0; k < end; ++k)
            if (at(k) > maxval) return k;
    }
    return -1;
}

// Both directions between the strip and the rectangle's columns, shared
// out by runs of whole tiles of columns.
template <bool to_raster, typename T, typename Policy>
void columns_and_raster(image_matrix<T> u, long i0, long width, long j0, long count, raster_bytes<to_raster> strip,
                        transfer_options options, const meanwhile_task* meanwhile, long maxval) {
    const bool wide = widest(options);
    const long bytes = sample_bytes(maxval);
    rows_pass(u, true);
    share_columns(width, count, [&](long c0, long columns) {
        rows_ahead(u, i0 + c0, columns, j0, count, sizeof(T));
        const raster_bytes<to_raster> raster = strip + bytes * c0;
        with_form<Policy>(maxval, [&](auto b, auto how) {
            constexpr long B = decltype(b)::value;
            constexpr cut H = decltype(how)::value;
#if defined(GREY_WIDEST_VECTORS)
            if (wide)
                return columns_through_tiles_avx2<to_raster, T, Policy, B, H>(u, i0 + c0, columns, j0, count, raster,
                                                                              width, maxval);
#endif
            (void)wide;
            columns_through_tiles<to_raster, T, Policy, portable_width<T>, B, H>(u, i0 + c0, columns, j0, count,
                                                                                 raster, width, maxval);
        });
    }, meanwhile);
    rows_pass(u, false);
}

// Reading converts no value and takes no policy: the clamping one gives a
// single form for each sample size, the only kernels built for it.
template <typename T>
void raster_to_columns(const unsigned char* strip, long i0, long width, long j0, long count, image_matrix<T> u,
                       transfer_options options, const meanwhile_task* meanwhile, long maxval) {
    columns_and_raster<false, T, clamping_conversion>(u, i0, width, j0, count, strip, options, meanwhile, maxval);
}

template <typename T, typename Policy>
void columns_to_raster(image_matrix<T> u, long i0, long width, long j0, long count, unsigned char* strip,
                       transfer_options options, const meanwhile_task* meanwhile, long maxval) {
    columns_and_raster<true, T, Policy>(u, i0, width, j0, count, strip, options, meanwhile, maxval);
}

template <typename T, typename Policy>
void values_to_bytes(const T* from, long n, unsigned char* to, transfer_options options, long maxval) {
    with_form<Policy>(maxval, [&](auto b, auto how) {
        constexpr long B = decltype(b)::value;
        constexpr cut H = decltype(how)::value;
#if defined(GREY_WIDEST_VECTORS)
        if (widest(options)) return values_to_bytes_avx2<T, Policy, B, H>(from, n, to, maxval);
#endif
        (void)options;
        values_to_bytes_in<T, Policy, portable_width<T>, B, H>(from, n, to, maxval);
    });
}

template <typename T>
void bytes_to_values(const unsigned char* from, long n, T* to, transfer_options options, long maxval) {
    with_form<clamping_conversion>(maxval, [&](auto b, auto) {
        constexpr long B = decltype(b)::value;
#if defined(GREY_WIDEST_VECTORS)
        if (widest(options)) return bytes_to_values_avx2<T, B>(from, n, to);
#endif
        (void)options;
        bytes_to_values_in<T, B>(from, n, to);
    });
}

template void raster_to_columns<float>(const unsigned char*, long, long, long, long, image_matrix<float>,
                                       transfer_options, const meanwhile_task*, long);
template void raster_to_columns<double>(const unsigned char*, long, long, long, long, image_matrix<double>,
                                        transfer_options, const meanwhile_task*, long);
template void columns_to_raster<float, clamping_conversion>(image_matrix<float>, long, long, long, long,
                                                            unsigned char*, transfer_options,
                                                            const meanwhile_task*, long);
template void columns_to_raster<double, wrapping_conversion>(image_matrix<double>, long, long, long, long,
                                                             unsigned char*, transfer_options,
                                                             const meanwhile_task*, long);
template void raster_to_columns<std::uint16_t>(const unsigned char*, long, long, long, long,
                                               image_matrix<std::uint16_t>, transfer_options, const meanwhile_task*,
                                               long);
template void columns_to_raster<std::uint16_t, identity_conversion>(image_matrix<std::uint16_t>, long, long, long,
                                                                    long, unsigned char*, transfer_options,
                                                                    const meanwhile_task*, long);
template void values_to_bytes<float, clamping_conversion>(const float*, long, unsigned char*, transfer_options, long);
template void values_to_bytes<double, clamping_conversion>(const double*, long, unsigned char*, transfer_options, long);
template void values_to_bytes<float, wrapping_conversion>(const float*, long, unsigned char*, transfer_options, long);
template void values_to_bytes<double, wrapping_conversion>(const double*, long, unsigned char*, transfer_options, long);
template void bytes_to_values<float>(const unsigned char*, long, float*, transfer_options, long);
template void bytes_to_values<double>(const unsigned char*, long, double*, transfer_options, long);

}  // namespace grey
