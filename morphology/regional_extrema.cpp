// Regional maxima and minima by one propagation: every pixel with a
// neighbour beyond it is on no regional extremum, and neither is any pixel
// joined to one by a path of equal values. The pixels of the first kind are
// found on every thread; the queue carries the verdict along the plateaus on
// one, and takes each pixel at most once.
#include "morphology/neighbourhood.hpp"
#include "morphology/pixel_copies.hpp"
#include "outlets/progress.hpp"
#include "morphology/reconstruction.hpp"
#include "morphology/seed_pixels.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

template <bool maxima>
void regional_extrema(long nx, long ny, long connectivity, float maxval, image_matrix<float> u) {
    const bool cross = connectivity == 4;
    auto beyond = [](float a, float b) { return maxima ? a > b : a < b; };
    image_matrix<float> f = nullptr;
    alloc_image_matrix(&f, nx, ny);
    pixel_queue queue;
    gather_seeds(
        nx, ny,
        [&](long i, auto emit) {
            for (long j = 1; j <= ny; ++j) {
                bool outdone = false;
                for_each_neighbour(nx, ny, cross, i, j, [&](long a, long b) { outdone |= beyond(u[a][b], u[i][j]); });
                f[i][j] = outdone ? 0.0F : maxval;
                if (outdone) emit(j);
            }
        },
        &queue);
    while (!queue.empty()) {
        long i = 0, j = 0;
        queue.pop(&i, &j);
        for_each_neighbour(nx, ny, cross, i, j, [&](long a, long b) {
            if (f[a][b] != 0 && u[a][b] == u[i][j]) {
                f[a][b] = 0;
                queue.push(a, b);
            }
        });
    }
    queue.release();
    copy_pixels(nx, ny, f, u);
    disalloc_image_matrix(f, nx, ny);
    progress_advance();
}

}  // namespace

void regional_maxima(long nx, long ny, long connectivity, float maxval, image_matrix<float> u) {
    regional_extrema<true>(nx, ny, connectivity, maxval, u);
}

void regional_minima(long nx, long ny, long connectivity, float maxval, image_matrix<float> u) {
    regional_extrema<false>(nx, ny, connectivity, maxval, u);
}

}  // namespace grey
