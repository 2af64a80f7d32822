#include "raster_transfer.hpp"

#include "byte_policy.hpp"

namespace grey {

unsigned char* strip_buffer() {
    static unsigned char buffer[strip_bytes];
    return buffer;
}

// Each column's run of `count` values is written in one go, so every column
// block is touched once per strip instead of once per row.
template <typename T>
void raster_to_columns(const unsigned char* strip, long i0, long width, long j0, long count, image_matrix<T> u) {
    for (long c = 0; c < width; ++c) {
        T* column = u[i0 + c] + j0;
        // The runs lie in different blocks, so the hardware cannot guess
        // the next one: ask for the run a few columns ahead.
        if (c + 4 < width)
            for (long r = 0; r < count; r += 64 / static_cast<long>(sizeof(T)))
                __builtin_prefetch(u[i0 + c + 4] + j0 + r, 1);
        const unsigned char* from = strip + c;
        for (long r = 0; r < count; ++r) column[r] = from[r * width];
    }
}

template <typename T, typename Policy>
void columns_to_raster(image_matrix<T> u, long i0, long width, long j0, long count, unsigned char* strip) {
    for (long c = 0; c < width; ++c) {
        const T* column = u[i0 + c] + j0;
        if (c + 4 < width)
            for (long r = 0; r < count; r += 64 / static_cast<long>(sizeof(T)))
                __builtin_prefetch(u[i0 + c + 4] + j0 + r);
        unsigned char* to = strip + c;
        for (long r = 0; r < count; ++r) to[r * width] = Policy::to_byte(column[r]);
    }
}

template void raster_to_columns<float>(const unsigned char*, long, long, long, long, image_matrix<float>);
template void raster_to_columns<double>(const unsigned char*, long, long, long, long, image_matrix<double>);
template void columns_to_raster<float, clamping_conversion>(image_matrix<float>, long, long, long, long,
                                                            unsigned char*);
template void columns_to_raster<double, wrapping_conversion>(image_matrix<double>, long, long, long, long,
                                                             unsigned char*);

}  // namespace grey
