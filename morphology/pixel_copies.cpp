#include "morphology/pixel_copies.hpp"

#include <cstring>

#include "threads/shared_work.hpp"

namespace grey {

// Pixels of each column in one run: the same values as copying them one by
// one, at the speed of a block copy.
void copy_pixels(long nx, long ny, image_matrix<float> from, image_matrix<float> to) {
    share_items(nx, ny, [&](long first, long last) {
        for (long i = first + 1; i <= last; ++i)
            std::memcpy(to[i] + 1, from[i] + 1, static_cast<std::size_t>(ny) * sizeof(float));
    });
}

}  // namespace grey
