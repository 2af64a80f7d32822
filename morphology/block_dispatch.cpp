// How the kernels of the blockwise schedule run (block_kernels.hpp): where
// the run has threads and the image is large enough, both passes are shared
// out over them; otherwise on one thread.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "morphology/block_extremes.hpp"
#include "morphology/block_kernels.hpp"
#include "morphology/block_schedule.hpp"
#include "morphology/extreme_order.hpp"
#include "morphology/pixel_copies.hpp"
#include "morphology/worker_scratch.hpp"
#include "threads/shared_work.hpp"

namespace grey {

namespace {

using blockwise::kernels_for;
using blockwise::pass_kernels;

// Whole columns in step over the run's threads, where one thread would run
// them in step: the image is cut into bands on the grid of blocks of one
// thread (blockwise::filter_band_in_step), and each band crosses the memory
// bus once each way, as the image does on one thread. u = the result for
// the pixels of source, which is u itself or another matrix, left unchanged.
// In place, a band changes its columns while its neighbours still read
// theirs, so first, before any band starts, the m columns on either side of
// each band are copied into its halo, and each band reads those copies,
// never its neighbours' columns. Scratch as for the strips below: the
// request of one thread, first, for the calling thread, plain scratch for
// each worker and for the halos. False, having done nothing, where one
// thread would not run in step, or the image gives fewer than two bands.
template <typename M>
bool filter_bands_shared(long nx, long ny, M m, image_matrix<float> source, image_matrix<float> u,
                         long in_step_limit, pass_kernels<M> k) {
    if (nx < 1 || ny < 1 || !blockwise::filters(m)) return false;
    const blockwise::schedule s = blockwise::choose_schedule(nx, ny, m, in_step_limit);
    if (!s.in_step) return false;
    const long w = 2 * s.row_m + 1;
    const long blocks = (nx + w - 1) / w;
    const long shares = shares_for(blocks, w * ny);
    if (shares <= 1) return false;
    const long participants = participants_for(shares);
    const long halo_columns = source == u ? 2 * s.row_m : 0;
    const std::size_t column_bytes = static_cast<std::size_t>(ny) * sizeof(float);
    const long scratch_length = blockwise::scratch_length(nx, ny, m, in_step_limit);
    const std::size_t own_bytes = static_cast<std::size_t>(scratch_length) * sizeof(float);

    float* scratch = nullptr;
    alloc_vector(&scratch, scratch_length);
    bool had = true;
    {
        std::unique_ptr<float[]> halo;
        std::unique_ptr<const float*[]> halo_of;
        if (halo_columns > 0) {
            const auto count = static_cast<std::size_t>(shares * halo_columns);
            halo.reset(new (std::nothrow) float[count * static_cast<std::size_t>(ny)]);
            halo_of.reset(new (std::nothrow) const float*[count]);
            had = halo != nullptr && halo_of != nullptr;
        }
        worker_scratch own;  // the column line first, the ring last, as with one thread
        had = had && obtain_worker_scratch(own, scratch, participants, own_bytes);
        if (had) {
            if (halo_columns > 0)
                for_each_share(blocks, shares, [&](long band, long first, long last, long) {
                    // Columns first - m ... first - 1, then last + 1 ... last + m
                    // of the band, those beyond the image left out.
                    const long left = first * w + 1 - s.row_m, right = blockwise::band_last_column(nx, w, last) + 1;
                    for (long t = 0; t < halo_columns; ++t) {
                        const long i = t < s.row_m ? left + t : right + (t - s.row_m);
                        float* copy = halo.get() + static_cast<std::size_t>((band * halo_columns + t) * ny);
                        halo_of[band * halo_columns + t] = copy;
                        if (i >= 1 && i <= nx) std::memcpy(copy, u[i] + 1, column_bytes);
                    }
                });
            for_each_share(blocks, shares, [&](long band, long first, long last, long p) {
                k.band(nx, ny, s, u, own.own[p], first, last, source,
                       halo_columns > 0 ? halo_of.get() + band * halo_columns : nullptr);
            });
        }
    }
    if (!had) {
        if (source != u) copy_pixels(nx, ny, source, u);
        k.alone(nx, ny, m, u, in_step_limit, scratch);
    }
    disalloc_vector(scratch, scratch_length);
    return true;
}

// Both passes over the run's threads: the pass along x by strips of rows,
// then, once every strip is done, the pass along y by bundles of columns.
// Each strip and each bundle is the computation the schedule of one thread
// makes for those lines (the same lines through the same recurrence, every
// lane on its own), so every value is the same; only whole columns in step,
// which ties the passes together, is given up. The storage request is the
// one of one thread, the same size, made first, and the calling thread works
// in it; each worker gets plain scratch of its own for the call, obtained
// and given back here, on the calling thread (where that cannot be had, the
// schedule of one thread runs in the request). False, having done nothing,
// where the image is too small to share or the run has one thread.
template <typename M>
bool filter_image_shared(long nx, long ny, M m, image_matrix<float> u, long in_step_limit, pass_kernels<M> k) {
    using blockwise::lanes;
    if (nx < 1 || ny < 1 || !blockwise::filters(m)) return false;
    // Too small to share either way (or one thread): nothing more to decide.
    if (shares_for(ny, nx) <= 1 && shares_for(nx, ny) <= 1) return false;
    if (filter_bands_shared(nx, ny, m, u, u, in_step_limit, k)) return true;
    const blockwise::schedule alone = blockwise::choose_schedule(nx, ny, m, in_step_limit);
    const blockwise::schedule s = blockwise::choose_schedule(nx, ny, m, 0);  // never in step
    CHECK_INVARIANT(s.ring_length <= alone.ring_length && s.column_length == alone.column_length);
    const long strips = s.row_m > 0 ? (ny + s.strip_rows - 1) / s.strip_rows : 0;
    const long bundles = s.column_m > 0 ? (nx + lanes - 1) / lanes : 0;
    const long strip_shares = strips > 0 ? shares_for(strips, s.strip_rows * nx) : 1;
    const long bundle_shares = bundles > 0 ? shares_for(bundles, lanes * ny) : 1;
    if (strip_shares <= 1 && bundle_shares <= 1) return false;

    // The request of one thread first, so that storage runs out where it
    // would with one thread; the workers' scratch only after it.
    const long scratch_length = blockwise::scratch_length(nx, ny, m, in_step_limit);
    float* scratch = nullptr;
    alloc_vector(&scratch, scratch_length);
    const long participants = std::max(participants_for(strip_shares), participants_for(bundle_shares));
    const long own_length = std::max(s.ring_length, s.column_length);
    bool had = false;
    {
        worker_scratch own;  // the column line first, the ring last, as with one thread
        had = obtain_worker_scratch(own, scratch, participants, static_cast<std::size_t>(own_length) * sizeof(float));
        if (had) {
            float* const ring0 = scratch + s.column_length;
            if (strips > 0)
                for_each_share(strips, strip_shares, [&](long, long first, long last, long p) {
                    k.strips(nx, ny, s, u, first, last, p == 0 ? ring0 : own.own[p]);
                });
            if (bundles > 0)
                for_each_share(bundles, bundle_shares, [&](long, long first, long last, long p) {
                    k.bundles(nx, ny, s, u, first, last, own.own[p]);
                });
        }
    }
    if (!had) k.alone(nx, ny, m, u, in_step_limit, scratch);
    disalloc_vector(scratch, scratch_length);
    return true;
}

}  // namespace

// From another matrix, in bands where they can be shared out, which read it
// as they go; otherwise a copy into `to` first, then in place.
template <typename Order, typename M>
void filter_blockwise(long nx, long ny, M m, image_matrix<float> from, image_matrix<float> to,
                      blockwise_options options) {
    const pass_kernels<M> k = kernels_for<Order, M>(options);
    if (from != to) {
        if (filter_bands_shared(nx, ny, m, from, to, options.in_step_limit, k)) return;
        copy_pixels(nx, ny, from, to);
    }
    if (!filter_image_shared(nx, ny, m, to, options.in_step_limit, k)) k.whole(nx, ny, m, to, options.in_step_limit);
}

template void filter_blockwise<smaller, long>(long, long, long, image_matrix<float>, image_matrix<float>,
                                              blockwise_options);
template void filter_blockwise<larger, long>(long, long, long, image_matrix<float>, image_matrix<float>,
                                             blockwise_options);
template void filter_blockwise<smaller, half_sizes>(long, long, half_sizes, image_matrix<float>, image_matrix<float>,
                                                    blockwise_options);
template void filter_blockwise<larger, half_sizes>(long, long, half_sizes, image_matrix<float>, image_matrix<float>,
                                                   blockwise_options);

}  // namespace grey
