#include "image_matrix.hpp"
#include "run_hooks.hpp"
#include "shared_work.hpp"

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
    std::printf("%s: not enough storage available\n", routine);
    std::fflush(stdout);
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
// The library keeps what is handed back instead of returning it to the
// system, so a matrix released is there, already faulted in, for the next
// (the scratch matrices of the compositions). The address sanitizer brings
// its own heap, where none of this applies.
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
void prepare_heap_for_columns(long ncols, std::size_t column_bytes) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    constexpr std::size_t header = 16;  // the heap's own per-block overhead, rounded up
    std::size_t all = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(ncols), (column_bytes + 2 * header - 1) / header * header, &all) ||
        all < 4 * huge_page)
        return;
    all += huge_page;  // the block of column pointers and a little room
    static const bool keep_released = mallopt(M_TRIM_THRESHOLD, INT32_MAX) != 0;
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
void prepare_heap_for_columns(long, std::size_t) {}
#endif

}  // namespace

template <typename T>
void alloc_matrix(image_matrix<T>* u, long ncols, long nrows) {
    if (ncols > 0 && nrows > 0) prepare_heap_for_columns(ncols, static_cast<std::size_t>(nrows) * sizeof(T));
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
template void disalloc_matrix<float>(image_matrix<float>, long, long);
template void disalloc_matrix<double>(image_matrix<double>, long, long);
template void alloc_vector<float>(float**, long);
template void alloc_vector<double>(double**, long);
template void disalloc_vector<float>(float*, long);
template void disalloc_vector<double>(double*, long);

}  // namespace grey
