#include "image_matrix.hpp"
#include "run_hooks.hpp"

#include <cstdio>
#include <cstdlib>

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

}  // namespace

template <typename T>
void alloc_matrix(image_matrix<T>* u, long ncols, long nrows) {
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
