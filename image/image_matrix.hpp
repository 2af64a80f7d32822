// The bordered image matrix and grey-value vectors.
//
// An image of nx columns and ny rows lives in a matrix made with
// alloc_matrix(&u, nx + 2, ny + 2): nx + 2 column pointers, each to its own
// block of ny + 2 grey values. u[i][j] is column i (from the left), row j
// (from the top); the pixels are 1 <= i <= nx, 1 <= j <= ny. The one-element
// border around them is allocated and never written. The matrix does not know
// its sizes: every routine is given them.
//
// The caller of alloc_matrix / alloc_vector owns the result and releases it
// with disalloc_matrix / disalloc_vector. The allocators never return without
// the storage: when it cannot be had they print
//     "alloc_matrix: not enough storage available"   (or alloc_vector)
// on standard output and end the run with exit status 1, so callers make no
// test. A count below 1, or one whose byte size does not fit, cannot be had
// either and is reported the same way. Every block is obtained and given back
// through storage_request / storage_release (run_hooks.hpp). A large matrix
// is laid out for huge pages; matrix_residency.hpp says how, and gives the
// reader a variant for pixels that arrive a few at a time.
//
// Written once for every element type: float (gorsel), std::uint16_t (the
// samples tavin holds) and double (the grey values its tables are made of,
// against which the tests check the samples).
#pragma once

namespace grey {

template <typename T>
using image_matrix = T**;

template <typename T>
void alloc_matrix(image_matrix<T>* u, long ncols, long nrows);

// nrows has no effect; it is taken so that every call mirrors its alloc_matrix.
template <typename T>
void disalloc_matrix(image_matrix<T> u, long ncols, long nrows);

// The matrix of an nx x ny image with its border: alloc_matrix(u, nx + 2,
// ny + 2), and its release. Every image-sized request is made this way, so
// that the border is written in one place.
template <typename T>
inline void alloc_image_matrix(image_matrix<T>* u, long nx, long ny) {
    alloc_matrix(u, nx + 2, ny + 2);
}

template <typename T>
inline void disalloc_image_matrix(image_matrix<T> u, long nx, long ny) {
    disalloc_matrix(u, nx + 2, ny + 2);
}

template <typename T>
void alloc_vector(T** v, long n);

// n has no effect.
template <typename T>
void disalloc_vector(T* v, long n);

}  // namespace grey
