// The tiled, vectorised transfer between raster bytes and column blocks
// against the per-value forms it replaces: Policy::to_byte for every value
// written, the byte itself for every value read, in both the portable form
// and the widest vectors of this processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "image/byte_policy.hpp"
#include "image/image_matrix.hpp"
#include "image/raster_transfer.hpp"
#include "tests/thread_dimension.hpp"
#include "tests/vector_forms.hpp"

using namespace grey;

namespace {

transfer_options options_of(test::vectors v) { return {.widest_vectors = v == test::vectors::widest}; }

const char* form_name(transfer_options o) { return o.widest_vectors ? "widest vectors" : "portable"; }

template <typename T>
T from_bits(std::uint64_t bits) {
    T x;
    if constexpr (sizeof(T) == 4) {
        auto b = static_cast<std::uint32_t>(bits);
        std::memcpy(&x, &b, sizeof x);
    } else {
        std::memcpy(&x, &bits, sizeof x);
    }
    return x;
}

// Every value where a conversion could go wrong, with its neighbours.
template <typename T>
std::vector<T> edge_values() {
    using limits = std::numeric_limits<T>;
    std::vector<T> v = {limits::quiet_NaN(), -limits::quiet_NaN(), limits::signaling_NaN(),
                        limits::infinity(),  -limits::infinity(), limits::max(),
                        limits::lowest(),    limits::min(),       -limits::min(),
                        limits::denorm_min(), -limits::denorm_min(), T(0),
                        -T(0),               T(0.5),              T(-0.5),
                        T(254.9),            T(255.9),            T(300.7),
                        T(-300.7)};
    if constexpr (sizeof(T) == 4) v.push_back(from_bits<T>(0x7fc12345u)), v.push_back(from_bits<T>(0xffa00001u));
    else v.push_back(from_bits<T>(0x7ff8000000012345ull)), v.push_back(from_bits<T>(0xfff0000000000001ull));
    const T anchors[] = {T(0), T(1), T(255), T(256), T(65536), T(2147483648.0), T(4294967296.0),
                         T(9007199254740992.0), T(9223372036854775808.0), T(18446744073709551616.0)};
    for (T a : anchors)
        for (T s : {a, -a}) {
            T below = s, above = s;
            for (int k = 0; k < 3; ++k) {
                below = std::nextafter(below, -limits::infinity());
                above = std::nextafter(above, limits::infinity());
                v.push_back(below);
                v.push_back(above);
            }
            v.push_back(s);
        }
    for (int k = -1024; k <= 1024; ++k) {  // the wrapping range, whole and halves
        v.push_back(T(k));
        v.push_back(T(k) + T(0.5));
    }
    return v;
}

template <typename T, typename Policy>
void expect_per_value_bytes(const std::vector<T>& values, transfer_options options) {
    std::vector<unsigned char> bytes(values.size() + 1, 0xa5);
    values_to_bytes<T, Policy>(values.data(), static_cast<long>(values.size()), bytes.data(), options);
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &values[k], sizeof(T));
        ASSERT_EQ(bytes[k], Policy::to_byte(values[k]))
            << form_name(options) << ", value " << values[k] << " (bits " << std::hex << bits << ")";
    }
    EXPECT_EQ(bytes[values.size()], 0xa5) << "a byte beyond the values was written";
}

template <typename T, typename Policy>
void check_edges_and_random_patterns(transfer_options options) {
    std::vector<T> edges = edge_values<T>();
    std::mt19937_64 random(sizeof(T));
    // Each edge value at every lane and in the tail: shift the table.
    for (std::size_t shift = 0; shift < 9; ++shift) {
        std::vector<T> shifted(edges.begin() + static_cast<long>(shift), edges.end());
        shifted.insert(shifted.end(), edges.begin(), edges.begin() + static_cast<long>(shift));
        expect_per_value_bytes<T, Policy>(shifted, options);
    }
    std::vector<T> values(1 << 21);
    for (T& x : values) x = from_bits<T>(random());
    expect_per_value_bytes<T, Policy>(values, options);
    // Random bits are mostly huge or tiny; these land where wrapping and
    // clamping have work to do, fractions included.
    std::uniform_real_distribution<double> near(-70000.0, 70000.0);
    for (T& x : values) x = static_cast<T>(near(random));
    expect_per_value_bytes<T, Policy>(values, options);
}

// Each test once for the portable form and once for the widest vectors.
class RasterTransferForms : public test::each_vector_build {};

TEST_P(RasterTransferForms, ClampingFloatIsThePerValueConversion) {
    check_edges_and_random_patterns<float, clamping_conversion>(options_of(GetParam()));
}
TEST_P(RasterTransferForms, ClampingDoubleIsThePerValueConversion) {
    check_edges_and_random_patterns<double, clamping_conversion>(options_of(GetParam()));
}
TEST_P(RasterTransferForms, WrappingFloatIsThePerValueConversion) {
    check_edges_and_random_patterns<float, wrapping_conversion>(options_of(GetParam()));
}
TEST_P(RasterTransferForms, WrappingDoubleIsThePerValueConversion) {
    check_edges_and_random_patterns<double, wrapping_conversion>(options_of(GetParam()));
}

template <typename T>
void check_every_byte_read(transfer_options options) {
    for (long n : {1L, 7L, 256L}) {  // tail only, and vectors and a tail
        std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
        for (long k = 0; k < n; ++k) bytes[static_cast<std::size_t>(k)] = static_cast<unsigned char>(255 - k);
        std::vector<T> values(static_cast<std::size_t>(n) + 1, T(-7));
        bytes_to_values(bytes.data(), n, values.data(), options);
        for (long k = 0; k < n; ++k) ASSERT_EQ(values[static_cast<std::size_t>(k)], T(255 - k)) << form_name(options);
        EXPECT_EQ(values.back(), T(-7));
    }
}

TEST_P(RasterTransferForms, EveryByteReadIsItsGreyValue) {
    check_every_byte_read<float>(options_of(GetParam()));
    check_every_byte_read<double>(options_of(GetParam()));
}

// A rectangle of the strip at column i0, row j0 of a matrix with a margin of
// untouched values around it. Shapes that are not multiples of the tile, one
// column or one row, a single tile, and a piece of a row wider than the strip;
// then the strips of wide images, as many rows as a strip holds and a short
// last one, at widths that are not multiples of the tile, and a narrow column
// of strips many tiles tall.
struct rectangle {
    long i0, width, j0, count;
};
const rectangle rectangles[] = {{1, 1, 1, 1},   {1, 1, 1, 300},  {1, 300, 1, 1},    {3, 17, 2, 5},
                                {1, 64, 1, 64}, {2, 63, 5, 65},  {1, 65, 1, 129},   {9, 130, 3, 16},
                                {1, 4096, 1, 64}, {1, 4096, 65, 6}, {5, 262144, 2, 1},
                                {1, 16411, 1, strip_rows}, {1, 16411, strip_rows + 1, 3}, {2, 20000, 1, strip_rows},
                                {1, 3, 1, 9000}, {4, 33, 7, 4097}};

constexpr float margin = -3.5f;

template <typename T, typename Policy>
void check_rectangles(transfer_options options) {
    std::mt19937_64 random(7);
    for (const rectangle& r : rectangles) {
        const long ncols = r.i0 + r.width + 1, nrows = r.j0 + r.count + 1;
        image_matrix<T> u = nullptr;
        alloc_matrix(&u, ncols, nrows);
        std::vector<unsigned char> strip(static_cast<std::size_t>(r.width * r.count));
        auto at = [&](long i, long j) -> unsigned char& {
            return strip[static_cast<std::size_t>((j - r.j0) * r.width + (i - r.i0))];
        };
        auto inside = [&](long i, long j) {
            return i >= r.i0 && i < r.i0 + r.width && j >= r.j0 && j < r.j0 + r.count;
        };
        SCOPED_TRACE(testing::Message() << form_name(options) << ", " << r.width << " x " << r.count << " at "
                                        << r.i0 << ", " << r.j0);
        for (long i = 0; i < ncols; ++i)
            for (long j = 0; j < nrows; ++j) u[i][j] = margin;
        for (unsigned char& b : strip) b = static_cast<unsigned char>(random());
        raster_to_columns(strip.data(), r.i0, r.width, r.j0, r.count, u, options);
        for (long i = 0; i < ncols; ++i)
            for (long j = 0; j < nrows; ++j)
                ASSERT_EQ(u[i][j], inside(i, j) ? T(at(i, j)) : T(margin)) << "value " << i << ", " << j;

        // Values of every kind, each byte against its own conversion.
        for (long i = r.i0; i < r.i0 + r.width; ++i)
            for (long j = r.j0; j < r.j0 + r.count; ++j)
                u[i][j] = random() % 2 ? from_bits<T>(random()) : T(static_cast<std::int64_t>(random() % 2000) - 1000) / 3;
        columns_to_raster<T, Policy>(u, r.i0, r.width, r.j0, r.count, strip.data(), options);
        for (long i = r.i0; i < r.i0 + r.width; ++i)
            for (long j = r.j0; j < r.j0 + r.count; ++j)
                ASSERT_EQ(at(i, j), Policy::to_byte(u[i][j])) << "byte " << i << ", " << j;
        disalloc_matrix(u, ncols, nrows);
    }
}

// Each form on one thread and shared out, where a share starts at a column
// of its own inside the rectangle.
const long rectangle_threads[] = {1, 3};

TEST_P(RasterTransferForms, EveryRectangleGoesToItsOwnValuesAndBack) {
    const test::one_thread_after restore;
    for (long threads : rectangle_threads) {
        SCOPED_TRACE(test::threads_name(threads));
        test::share_on(threads);
        check_rectangles<float, clamping_conversion>(options_of(GetParam()));
        check_rectangles<double, wrapping_conversion>(options_of(GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, RasterTransferForms, testing::Values(test::vectors::portable, test::vectors::widest),
                         test::vectors_name);

// The reader and the writer make one read or write per visit, so the strips
// must cover the raster in file order, each one fitting the buffer and as
// large as whole rows (or, for a row wider than the buffer, pieces) allow.
// Each shape through the static buffer and through the one sized from its
// width.
TEST(RasterTransfer, StripsCoverTheRasterInOrderAndFillTheBuffer) {
    const long static_buffer = static_cast<long>(strip_bytes);
    struct shape {
        long nx, ny;
    };
    const shape shapes[] = {{300, static_buffer / 300 + 27}, {300, 7},        {static_buffer, 3}, {static_buffer - 1, 2},
                            {static_buffer + 5, 2},          {3 * static_buffer, 1}, {1, static_buffer + 1}, {1, 1},
                            {16411, 3 * strip_rows + 5},     {2048, 3000}};
    for (const shape& s : shapes) {
        for (const std::size_t buffer_bytes : {strip_bytes, strip_bytes_for(s.nx, s.ny)}) {
            const auto buffer = static_cast<long>(buffer_bytes);
            const std::string where =
                std::to_string(s.nx) + " x " + std::to_string(s.ny) + " through " + std::to_string(buffer) + " bytes";
            long next_i = 1, next_j = 1;  // the first pixel the next visit must start at
            bool in_order = for_each_strip(s.nx, s.ny, buffer_bytes, [&](long i0, long width, long j0, long count) {
                EXPECT_EQ(i0, next_i) << where;
                EXPECT_EQ(j0, next_j) << where;
                EXPECT_GE(width, 1) << where;
                EXPECT_GE(count, 1) << where;
                EXPECT_LE(width * count, buffer) << where;
                if (width == s.nx) {  // whole rows: as many as fit, or all that are left
                    EXPECT_TRUE((count + 1) * width > buffer || j0 + count - 1 == s.ny) << where << ", rows from " << j0;
                    next_j = j0 + count;
                } else {  // one row in pieces: each as wide as the buffer but the last
                    EXPECT_EQ(count, 1) << where;
                    EXPECT_TRUE(width == buffer || i0 + width - 1 == s.nx) << where << ", columns from " << i0;
                    next_i = i0 + width > s.nx ? 1 : i0 + width;
                    if (next_i == 1) next_j = j0 + 1;
                }
                return true;
            });
            EXPECT_TRUE(in_order) << where;
            EXPECT_EQ(next_i, 1) << where;
            EXPECT_EQ(next_j, s.ny + 1) << where << ": the raster is not covered";
        }
    }
}

// The buffer sized from the width gives every column a run of strip_rows
// values (all of them in a shorter image) in whole rows, at every width, and
// holds no more than strip_rows rows or the static buffer, nor than the raster
// where the raster is larger than the static buffer.
TEST(RasterTransfer, StripsSizedFromTheWidthKeepTheirRunsAndTheirBound) {
    const long widths[] = {1, 31, 1024, 1025, 2048, 4099, 16384, 100000, 1L << 22};
    const long heights[] = {1, 2, strip_rows - 1, strip_rows, strip_rows + 1, 5000};
    for (long nx : widths)
        for (long ny : heights) {
            const std::string where = std::to_string(nx) + " x " + std::to_string(ny);
            const std::size_t bytes = strip_bytes_for(nx, ny);
            const auto rows = static_cast<long>(bytes) / nx;
            EXPECT_GE(rows, std::min(ny, strip_rows)) << where << ": runs of " << rows << " values";
            EXPECT_LE(bytes, std::max(strip_bytes, static_cast<std::size_t>(strip_rows * nx))) << where;
            EXPECT_LE(bytes, std::max(strip_bytes, static_cast<std::size_t>(nx * ny))) << where;
            long visits = 0;
            for_each_strip(nx, ny, bytes, [&](long, long width, long, long) {
                EXPECT_EQ(width, nx) << where << ": a row in pieces";
                return ++visits < 3;  // the first strips tell; the rest are the same
            });
        }
}

// The buffer obtained for a transfer: the static one up to strip_bytes, a
// block of the size asked beyond, and the static one again where that block
// cannot be had (the transfer then goes in shorter strips, never fails).
TEST(RasterTransfer, AStripBufferIsAlwaysThere) {
    const strip_buffer narrow(1024, 5000), wide(16384, 2048);
    EXPECT_EQ(narrow.size, strip_bytes);
    EXPECT_EQ(wide.size, strip_bytes_for(16384, 2048));
    EXPECT_GT(wide.size, strip_bytes);
    EXPECT_NE(wide.bytes, narrow.bytes);
    wide.bytes[0] = wide.bytes[wide.size - 1] = 7;  // all of it is there (the sanitizer checks the ends)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's heap ends the run on a request beyond what any machine has, instead of "
                    "answering it with nothing";
#endif
    const strip_buffer beyond(1L << 40, strip_rows);  // 256 TiB
    EXPECT_EQ(beyond.size, strip_bytes);
    EXPECT_EQ(beyond.bytes, narrow.bytes);
}

// Every maximum value: the samples of one byte (below 255) and of two, the
// most significant first, against Policy::to_sample; at a maximum whose
// modulus is a power of two (15, 4095), one that is not (100, 256, 65534),
// and the full widths (255, 65535).
const long maxvals[] = {1, 15, 100, 255, 256, 4095, 65534, 65535};

long sample_at(const std::vector<unsigned char>& samples, std::size_t k, long maxval) {
    return maxval > 255 ? samples[2 * k] << 8 | samples[2 * k + 1] : samples[k];
}

template <typename T, typename Policy>
void check_every_maximum(transfer_options options) {
    std::mt19937_64 random(99);
    for (long maxval : maxvals) {
        std::vector<T> values = edge_values<T>();
        const T top = static_cast<T>(maxval);
        for (T x : {top, top + T(0.5), top + 1, top - T(0.5), 2 * top + 1, -top, -top - 1, T(2) * top + T(1.5)})
            values.push_back(x);
        std::uniform_real_distribution<double> near(-3.0 * static_cast<double>(maxval), 3.0 * static_cast<double>(maxval));
        for (int k = 0; k < 1007; ++k) values.push_back(static_cast<T>(near(random)));
        const long bytes = maxval > 255 ? 2 : 1;
        std::vector<unsigned char> samples(values.size() * static_cast<std::size_t>(bytes) + 1, 0xa5);
        values_to_bytes<T, Policy>(values.data(), static_cast<long>(values.size()), samples.data(), options, maxval);
        for (std::size_t k = 0; k < values.size(); ++k)
            ASSERT_EQ(sample_at(samples, k, maxval), Policy::to_sample(values[k], maxval))
                << form_name(options) << ", maxval " << maxval << ", value " << values[k];
        EXPECT_EQ(samples.back(), 0xa5) << "a byte beyond the samples was written";

        // And back: each sample read is its grey value.
        for (long n : {1L, 7L, 259L}) {
            std::vector<unsigned char> raster(static_cast<std::size_t>(n * bytes));
            for (unsigned char& b : raster) b = static_cast<unsigned char>(random());
            std::vector<T> read(static_cast<std::size_t>(n) + 1, T(-7));
            bytes_to_values(raster.data(), n, read.data(), options, maxval);
            for (long k = 0; k < n; ++k)
                ASSERT_EQ(read[static_cast<std::size_t>(k)], T(sample_at(raster, static_cast<std::size_t>(k), maxval)))
                    << form_name(options) << ", maxval " << maxval;
            EXPECT_EQ(read.back(), T(-7));
        }
    }
}

TEST_P(RasterTransferForms, EveryMaximumIsThePerSampleConversion) {
    check_every_maximum<float, clamping_conversion>(options_of(GetParam()));
    check_every_maximum<double, wrapping_conversion>(options_of(GetParam()));
    check_every_maximum<float, wrapping_conversion>(options_of(GetParam()));
    check_every_maximum<double, clamping_conversion>(options_of(GetParam()));
}

// The rectangles of 16-bit rasters, with their own transposition and byte
// swap, into the matrix and back, against the per-sample forms; at the full
// width, at a masked and at a per-value maximum.
template <typename T, typename Policy>
void check_rectangles_of_two_bytes(transfer_options options) {
    std::mt19937_64 random(16);
    for (long maxval : {65535L, 4095L, 1000L})
        for (const rectangle& r : rectangles) {
            if (r.width * r.count > 300000) continue;  // the wide rows tell nothing new here
            const long ncols = r.i0 + r.width + 1, nrows = r.j0 + r.count + 1;
            image_matrix<T> u = nullptr;
            alloc_matrix(&u, ncols, nrows);
            std::vector<unsigned char> strip(static_cast<std::size_t>(2 * r.width * r.count));
            auto at = [&](long i, long j) {
                return sample_at(strip, static_cast<std::size_t>((j - r.j0) * r.width + (i - r.i0)), maxval);
            };
            auto inside = [&](long i, long j) {
                return i >= r.i0 && i < r.i0 + r.width && j >= r.j0 && j < r.j0 + r.count;
            };
            {
                SCOPED_TRACE(testing::Message() << form_name(options) << ", maxval " << maxval << ", " << r.width
                                                << " x " << r.count << " at " << r.i0 << ", " << r.j0);
                for (long i = 0; i < ncols; ++i)
                    for (long j = 0; j < nrows; ++j) u[i][j] = margin;
                for (unsigned char& b : strip) b = static_cast<unsigned char>(random());
                raster_to_columns(strip.data(), r.i0, r.width, r.j0, r.count, u, options, nullptr, maxval);
                for (long i = 0; i < ncols; ++i)
                    for (long j = 0; j < nrows; ++j)
                        ASSERT_EQ(u[i][j], inside(i, j) ? T(at(i, j)) : T(margin)) << "value " << i << ", " << j;

                for (long i = r.i0; i < r.i0 + r.width; ++i)
                    for (long j = r.j0; j < r.j0 + r.count; ++j)
                        u[i][j] = random() % 2 ? from_bits<T>(random())
                                               : T(static_cast<std::int64_t>(random() % 200000) - 50000) / 3;
                columns_to_raster<T, Policy>(u, r.i0, r.width, r.j0, r.count, strip.data(), options, nullptr, maxval);
                for (long i = r.i0; i < r.i0 + r.width; ++i)
                    for (long j = r.j0; j < r.j0 + r.count; ++j)
                        ASSERT_EQ(at(i, j), Policy::to_sample(u[i][j], maxval)) << "sample " << i << ", " << j;
            }
            disalloc_matrix(u, ncols, nrows);
        }
}

TEST_P(RasterTransferForms, EveryRectangleOfTwoBytesGoesToItsOwnValuesAndBack) {
    const test::one_thread_after restore;
    for (long threads : rectangle_threads) {
        SCOPED_TRACE(test::threads_name(threads));
        test::share_on(threads);
        check_rectangles_of_two_bytes<float, clamping_conversion>(options_of(GetParam()));
        check_rectangles_of_two_bytes<double, wrapping_conversion>(options_of(GetParam()));
    }
}

// The order of the strips through one buffer or two, by a log of each call
// and move with the rectangle's first row and its buffer (A or B): 3 x 5
// pixels through 6 bytes are three strips, of rows 1-2, 3-4 and 5. With two
// buffers the move of one strip runs the call of its neighbour meanwhile.
// A failed call, a stopped move, and a move that returns without having run
// the call it was handed, each end the transfer with false.
TEST(StripsThrough, EachStripIsCalledAndMovedOnceInOrder) {
    using grey::strip_direction;
    enum fault { none, call_fails, move_stops, meanwhile_dropped };
    const struct {
        const char* name;
        strip_direction direction;
        bool two_buffers;
        fault at_row_3;  // what goes wrong at the strip of row 3
        bool whole;
        const char* log;
    } rows[] = {
        {"reading, one buffer", strip_direction::reading, false, none, true,
         "call 1 A, move 1 A, call 3 A, move 3 A, call 5 A, move 5 A"},
        {"reading, two buffers", strip_direction::reading, true, none, true,
         "call 1 A, move 1 A, call 3 B, move 3 B, call 5 A, move 5 A"},
        {"writing, one buffer", strip_direction::writing, false, none, true,
         "move 1 A, call 1 A, move 3 A, call 3 A, move 5 A, call 5 A"},
        {"writing, two buffers", strip_direction::writing, true, none, true,
         "move 1 A, move 3 B, call 1 A, move 5 A, call 3 B, call 5 A"},
        {"reading, a call fails", strip_direction::reading, true, call_fails, false, "call 1 A, move 1 A, call 3 B"},
        {"reading, a move stops", strip_direction::reading, true, move_stops, false, "call 1 A, move 1 A, call 3 B"},
        {"reading, the call meanwhile dropped", strip_direction::reading, true, meanwhile_dropped, false,
         "call 1 A, move 1 A, call 3 B, move 3 B"},
        {"writing, a call fails", strip_direction::writing, true, call_fails, false,
         "move 1 A, move 3 B, call 1 A, move 5 A, call 3 B"},
        {"writing, a move stops", strip_direction::writing, true, move_stops, false, "move 1 A"},
        {"writing, the call meanwhile dropped", strip_direction::writing, true, meanwhile_dropped, false,
         "move 1 A, move 3 B"},
        {"writing, one buffer, a call fails", strip_direction::writing, false, call_fails, false,
         "move 1 A, call 1 A, move 3 A, call 3 A"},
    };
    for (const auto& r : rows) {
        unsigned char a[6], b[6];
        std::string log;
        const auto note = [&](const char* what, const grey::strip_rectangle& rect, const unsigned char* bytes) {
            log += (log.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(rect.j0) + (bytes == a ? " A" : " B");
        };
        const auto call = [&](const grey::strip_rectangle& rect, unsigned char* bytes) {
            note("call", rect, bytes);
            return !(r.at_row_3 == call_fails && rect.j0 == 3);
        };
        // The move, then what runs beside it, as one thread does them.
        const auto move = [&](const grey::strip_rectangle& rect, unsigned char* bytes,
                              const grey::meanwhile_task* meanwhile) {
            if (r.at_row_3 == move_stops && rect.j0 == 3) return false;
            note("move", rect, bytes);
            if (meanwhile != nullptr && !(r.at_row_3 == meanwhile_dropped && rect.j0 == 3))
                meanwhile->run(meanwhile->context);
            return true;
        };
        const bool whole =
            grey::for_each_strip_through(3, 5, sizeof a, a, r.two_buffers ? b : nullptr, r.direction, call, move);
        EXPECT_EQ(whole, r.whole) << r.name;
        EXPECT_EQ(log, r.log) << r.name;
    }
}

}  // namespace
