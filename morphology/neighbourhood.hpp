// The neighbours of a pixel under the elementary step of the reconstruction
// (reconstruction.hpp): the eight around it, or with `cross` only the four
// beside it, those outside the image left out.
#pragma once

namespace grey {

template <typename Visit>
inline void for_each_neighbour(long nx, long ny, bool cross, long i, long j, Visit visit) {
    const bool left = i > 1, right = i < nx, top = j > 1, bottom = j < ny;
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

}  // namespace grey
