// Which build of the blockwise schedule runs: AVX2 where the processor has
// it, vectors of four everywhere else. Both are the same source
// (block_schedule.hpp) and give the same bits. Where the run has threads and
// the image is large enough, both passes are shared out over them.
#include <cstdlib>

#include "block_extremes.hpp"
#include "block_schedule.hpp"
#include "extreme_order.hpp"
#include "shared_work.hpp"

namespace grey {

namespace {

// The parts of the shared schedule, in one build or the other.
struct pass_kernels {
    void (*strips)(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, long first, long last,
                   float* ring);
    void (*bundles)(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, long first, long last,
                    float* line);
    // The schedule of one thread, in its scratch.
    void (*alone)(long nx, long ny, long m, image_matrix<float> u, long in_step_limit, float* scratch);
};

// The portable build: vectors of four, which every vector unit has (SSE2 is
// part of x86-64, NEON of AArch64).
template <typename Order>
void filter_image_portable(long nx, long ny, long m, image_matrix<float> u, long in_step_limit) {
    blockwise::filter_image<blockwise::vectors<Order, 4>>(nx, ny, m, u, in_step_limit);
}

template <typename Order>
void filter_alone_portable(long nx, long ny, long m, image_matrix<float> u, long in_step_limit, float* scratch) {
    blockwise::filter_image_in<blockwise::vectors<Order, 4>>(nx, ny, m, u, in_step_limit, scratch);
}

template <typename Order>
void filter_strips_portable(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, long first,
                            long last, float* ring) {
    blockwise::filter_strips<blockwise::vectors<Order, 4>>(nx, ny, s, u, first, last, ring);
}

template <typename Order>
void filter_bundles_portable(long nx, long ny, const blockwise::schedule& s, image_matrix<float> u, long first,
                             long last, float* line) {
    blockwise::filter_bundles<blockwise::vectors<Order, 4>>(nx, ny, s, u, first, last, line);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
// The same source once more for processors with AVX2, in vectors of eight,
// chosen at run time; measured at about a quarter less time per erosion.
// Everything it calls is inlined into it, so all of it is built for AVX2.
template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_image_avx2(long nx, long ny, long m, image_matrix<float> u,
                                                                  long in_step_limit) {
    blockwise::filter_image<blockwise::vectors<Order, 8>>(nx, ny, m, u, in_step_limit);
}

template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_alone_avx2(long nx, long ny, long m, image_matrix<float> u,
                                                                  long in_step_limit, float* scratch) {
    blockwise::filter_image_in<blockwise::vectors<Order, 8>>(nx, ny, m, u, in_step_limit, scratch);
}

template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_strips_avx2(long nx, long ny, const blockwise::schedule& s,
                                                                   image_matrix<float> u, long first, long last,
                                                                   float* ring) {
    blockwise::filter_strips<blockwise::vectors<Order, 8>>(nx, ny, s, u, first, last, ring);
}

template <typename Order>
__attribute__((target("avx2"), flatten)) void filter_bundles_avx2(long nx, long ny, const blockwise::schedule& s,
                                                                    image_matrix<float> u, long first, long last,
                                                                    float* line) {
    blockwise::filter_bundles<blockwise::vectors<Order, 8>>(nx, ny, s, u, first, last, line);
}
#endif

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
bool filter_image_shared(long nx, long ny, long m, image_matrix<float> u, long in_step_limit, pass_kernels k) {
    using blockwise::lanes;
    if (nx < 1 || ny < 1 || m < 1) return false;
    // Too small to share either way (or one thread): nothing more to decide.
    if (shares_for(ny, nx) <= 1 && shares_for(nx, ny) <= 1) return false;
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
    const std::size_t own_bytes = (static_cast<std::size_t>(own_length) * sizeof(float) + 63) / 64 * 64;
    float* own[1024] = {};
    bool had = true;
    for (long p = 1; p < participants && had; ++p)
        had = (own[p] = static_cast<float*>(std::aligned_alloc(64, own_bytes))) != nullptr;
    if (had) {
        own[0] = scratch;  // the column line first, the ring last, as with one thread
        float* const ring0 = scratch + s.column_length;
        if (strips > 0)
            for_each_share(strips, strip_shares, [&](long, long first, long last, long p) {
                k.strips(nx, ny, s, u, first, last, p == 0 ? ring0 : own[p]);
            });
        if (bundles > 0)
            for_each_share(bundles, bundle_shares, [&](long, long first, long last, long p) {
                k.bundles(nx, ny, s, u, first, last, own[p]);
            });
    } else {
        k.alone(nx, ny, m, u, in_step_limit, scratch);
    }
    for (long p = 1; p < participants; ++p) std::free(own[p]);
    disalloc_vector(scratch, scratch_length);
    return true;
}

template <typename Order>
void filter_image_here(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(GREY_PORTABLE_VECTORS_ONLY)
    if (options.widest_vectors && __builtin_cpu_supports("avx2")) {
        if (!filter_image_shared(nx, ny, m, u, options.in_step_limit,
                                 {filter_strips_avx2<Order>, filter_bundles_avx2<Order>, filter_alone_avx2<Order>}))
            filter_image_avx2<Order>(nx, ny, m, u, options.in_step_limit);
        return;
    }
#endif
    if (!filter_image_shared(nx, ny, m, u, options.in_step_limit,
                             {filter_strips_portable<Order>, filter_bundles_portable<Order>,
                              filter_alone_portable<Order>}))
        filter_image_portable<Order>(nx, ny, m, u, options.in_step_limit);
}

}  // namespace

void erosion_blockwise(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
    filter_image_here<smaller>(nx, ny, m, u, options);
}

void dilation_blockwise(long nx, long ny, long m, image_matrix<float> u, blockwise_options options) {
    filter_image_here<larger>(nx, ny, m, u, options);
}

}  // namespace grey
