// The storage routines of image_matrix.hpp, and how the heap is prepared so
// that a large matrix sits in huge pages (matrix_residency.hpp).
//
// Every block is one request through storage_request (run_hooks.hpp): the
// pointer block, then the columns in order, nothing else and nothing more,
// whatever the preparation does. A request that cannot be met ends the run
// with its routine's one line and exit status 1.
//
// The preparation is a hint: where it cannot be made, the same requests are
// met in pages of 4 KiB. What still bounds it:
// - the platform: the GNU C library's heap (its trimming and its mappings are
//   what is steered here), a kernel that offers transparent huge pages on
//   request ("madvise" or "always" in /sys/kernel/mm/transparent_hugepage),
//   and no address sanitizer, which brings its own heap;
// - the size: from 8 MiB of columns up, with no upper bound of its own; the
//   range of all the columns must be had from the heap in one piece, or
//   nothing is prepared;
// - the kernel's stock of free huge pages: where it runs short, the rest is
//   faulted in 4 KiB at a time;
// - the thread: the prepared range is the main heap, so the requests must
//   come from the first thread, as both programs make them;
// - the caller: residency::as_written is never prepared.
#include "matrix_residency.hpp"
#include "messages.hpp"
#include "run_hooks.hpp"
#include "shared_work.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace grey {

namespace {

[[noreturn]] void out_of_storage(const char* routine) {
    std::FILE* to = begin_message();
    std::fprintf(to, "%s: not enough storage available\n", routine);
    std::fflush(to);
    end_run(1);
}

// One request of count elements of element_size bytes, nothing more. A count
// that cannot be a size (below 1, or a byte size beyond size_t) is storage we
// cannot have, so it is answered like exhaustion instead of being wrapped.
void* request(const char* routine, long count, std::size_t element_size) {
    if (count < 1) return nullptr;
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<unsigned long>(count), element_size, &bytes)) return nullptr;
    return storage_request(routine, bytes);
}

// Column blocks of a large image come one after the other from the top of the
// C library's heap, a few KiB each. Touched first in pages of 4 KiB, that is
// one fault (and one entry of the address cache) per page, which costs more
// than the pixels' own work. Where the kernel offers huge pages on request,
// the heap is first grown once by all the columns together, that range is
// advised for huge pages while nothing in it has been touched, and it is
// handed back; the requests that follow, the same as ever, are then carved
// from it in order and each 2 MiB is faulted in once. Advising the blocks
// after they are obtained would come too late: the heap writes a header in
// front of every block, so every page already holds a small one.
//
// The range must stay in the heap once handed back, so trimming is switched
// off. The threshold is given as -1, which the library takes as the largest
// size (mallopt(3)): its largest int, 2^31 - 1, is too small, as measured on
// a matrix of 2.2 GB of doubles. Handing back a range beyond it trimmed the
// heap at once, and the advice with it; the columns then came from fresh heap
// or, each past the mapping threshold, from a mapping of its own, a fault
// for every 4 KiB (561 000 of them instead of 1 400).
//
// So the library keeps what is handed back instead of returning it to the
// system, and a matrix released is there, already faulted in, for the next
// (the scratch matrices of the compositions). Blocks up to 32 MiB (the
// library's own largest threshold) come from the heap as well, not from
// mappings of their own: the scratch of the threads of one erosion is then
// there for the next, and giving it back unmaps nothing, which in a process
// with threads makes every CPU it runs on drop its address translations
// (on 4096 x 4096 at m = 5, 2 ms of an 8 ms erosion).
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
void prepare_heap(std::size_t all) {
    if (all == 0) return;
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    static const bool keep_released = mallopt(M_TRIM_THRESHOLD, -1) != 0 && mallopt(M_MMAP_THRESHOLD, 32 << 20) != 0;
    (void)keep_released;
    // From the heap itself, not from a mapping of its own that would be
    // unmapped when handed back.
    mallopt(M_MMAP_MAX, 0);
    void* range = std::malloc(all);
    mallopt(M_MMAP_MAX, 65536);  // the library's default
    if (range == nullptr) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(range) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(range) + all) & ~(huge_page - 1);
    if (end > start && madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0)
        touch_pages(reinterpret_cast<void*>(start), end - start, huge_page);  // the heap's headers would, one by one
    std::free(range);
}
#else
void prepare_heap(std::size_t) {}
#endif

}  // namespace

std::size_t prepared_range_bytes(long ncols, long nrows, std::size_t element_size) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    constexpr std::size_t header = 16;  // the heap's own per-block overhead, rounded up
    if (ncols < 1 || nrows < 1) return 0;
    std::size_t column = 0, all = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(nrows), element_size, &column) ||
        __builtin_add_overflow(column, 2 * header - 1, &column) ||
        __builtin_mul_overflow(static_cast<std::size_t>(ncols), column / header * header, &all) ||
        all < 4 * huge_page || __builtin_add_overflow(all, huge_page, &all))
        return 0;
    return all;
}

template <typename T>
void alloc_matrix(image_matrix<T>* u, long ncols, long nrows, residency when) {
    note_work_values(nrows > 0 && ncols > LONG_MAX / nrows ? LONG_MAX : ncols * nrows);
    if (when == residency::at_once) prepare_heap(prepared_range_bytes(ncols, nrows, sizeof(T)));
    auto columns = static_cast<T**>(request("alloc_matrix", ncols, sizeof(T*)));
    if (columns == nullptr) out_of_storage("alloc_matrix");
    for (long i = 0; i < ncols; ++i) {
        // What was obtained so far is not given back: the run ends here anyway.
        columns[i] = static_cast<T*>(request("alloc_matrix", nrows, sizeof(T)));
        if (columns[i] == nullptr) out_of_storage("alloc_matrix");
    }
    *u = columns;
}

template <typename T>
void alloc_matrix(image_matrix<T>* u, long ncols, long nrows) {
    alloc_matrix(u, ncols, nrows, residency::at_once);
}

template <typename T>
void disalloc_matrix(image_matrix<T> u, long ncols, long /*nrows*/) {
    for (long i = 0; i < ncols; ++i) storage_release(u[i]);
    storage_release(u);
}

template <typename T>
void alloc_vector(T** v, long n) {
    T* block = static_cast<T*>(request("alloc_vector", n, sizeof(T)));
    if (block == nullptr) out_of_storage("alloc_vector");
    *v = block;
}

template <typename T>
void disalloc_vector(T* v, long /*n*/) {
    storage_release(v);
}

template void alloc_matrix<float>(image_matrix<float>*, long, long);
template void alloc_matrix<double>(image_matrix<double>*, long, long);
template void alloc_matrix<float>(image_matrix<float>*, long, long, residency);
template void alloc_matrix<double>(image_matrix<double>*, long, long, residency);
template void disalloc_matrix<float>(image_matrix<float>, long, long);
template void disalloc_matrix<double>(image_matrix<double>, long, long);
template void alloc_vector<float>(float**, long);
template void alloc_vector<double>(double**, long);
template void disalloc_vector<float>(float*, long);
template void disalloc_vector<double>(double*, long);

}  // namespace grey
