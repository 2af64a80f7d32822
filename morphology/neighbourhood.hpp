// The neighbours of a pixel under the elementary step of the reconstruction
// (reconstruction.hpp): the eight around it, or with `cross` only the four
// beside it, those outside the image left out.
#pragma once

namespace grey {

// Those in columns first ... last alone.
template <typename Visit>
inline void for_each_neighbour_in(long first, long last, long ny, bool cross, long i, long j, Visit visit) {
    const bool left = i > first, right = i < last, top = j > 1, bottom = j < ny;
    if (top) visit(i, j - 1);
    if (bottom) visit(i, j + 1);
    if (left) {
        visit(i - 1, j);
        if (!cross && top) visit(i - 1, j - 1);
        if (!cross && bottom) visit(i - 1, j + 1);
    }
    if (right) {
        visit(i + 1, j);
        if (!cross && top) visit(i + 1, j - 1);
        if (!cross && bottom) visit(i + 1, j + 1);
    }
}

template <typename Visit>
inline void for_each_neighbour(long nx, long ny, bool cross, long i, long j, Visit visit) {
    for_each_neighbour_in(1, nx, ny, cross, i, j, visit);
}

}  // namespace grey
