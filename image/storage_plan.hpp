// Where a run's matrices are kept, decided before the first of them is
// requested: in memory, in a temporary file mapped into memory, or nowhere.
//
// A run's requests are fixed by its operation: how many matrices it holds at
// once (matrices_at_peak), each of the image's size, and beside them a little
// working memory (the reader's strips, the lines of scratch of each thread,
// the table). The room is what the process may still take:
//   memory         the least of MemAvailable less a sixteenth, what the memory cgroups allow
//                  less what they hold (v2 memory.max less memory.current,
//                  v1 memory.limit_in_bytes less memory.usage_in_bytes, for
//                  the process's cgroup and every one above it) and
//                  RLIMIT_DATA less the data already mapped;
//   asked          GREY_MEMORY, the bytes the user lets the matrices and their
//                  working memory take ("512M", "8G", "0"; K, M, G, T are
//                  powers of 1024), or none;
//   address_space  RLIMIT_AS less the addresses already mapped: a mapped file
//                  takes addresses as memory does;
//   disk           the bytes free to the user under the temporary directory
//                  (TMPDIR, else /var/tmp); on a file system held in memory
//                  (tmpfs), no more than the memory room.
// plan_storage is the rule over these figures, pure so that a table of cases
// pins it (storage_plan_test). The matrices go to disk only as a whole: the
// page cache keeps what fits of them in memory, and the kernel may reclaim it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grey {

enum class placement { memory, disk, refused };

struct storage_needs {
    std::size_t matrices = 0;  // all the matrices held at the peak, in bytes
    std::size_t working = 0;   // what the run needs in memory besides them
};

struct storage_room {
    std::size_t memory = SIZE_MAX;
    std::size_t asked = SIZE_MAX;  // SIZE_MAX where GREY_MEMORY is not set or not read
    std::size_t address_space = SIZE_MAX;
    std::size_t disk = 0;
};

// memory: everything fits the memory room and what was asked.
// disk: it does not, but the matrices fit the disk, the working memory fits
//       the memory room, and both fit the addresses.
// refused: anything else (the run ends with the exhaustion line before any
//       matrix is requested).
placement plan_storage(const storage_needs& needs, const storage_room& room);

// Of a run placed on disk, how many of its `count` matrices of `one` bytes
// each may still be held in memory: those requested last, while the others
// are held (the scratch of the compositions, whose passes by rows would
// write each page of a mapped file back many times over). They may take two
// thirds of the memory room less the working memory; the rest is left to
// the page cache of the files. At most count - 1: the run is on disk.
long matrices_kept_in_memory(long count, std::size_t one, const storage_needs& needs, const storage_room& room);

// The bytes a GREY_MEMORY text asks for, or SIZE_MAX where it is no size:
// digits, then at most one of K, M, G, T (either case), nothing else.
std::size_t memory_size_in(const char* text);

// The bytes of memory a "MemAvailable:" line of /proc/meminfo gives in the
// whole text, or SIZE_MAX where it has none.
std::size_t available_in_meminfo(const char* text);

// The matrices' bytes of one run: `count` matrices of ncols columns of nrows
// elements of element_size bytes each, with the column pointers; SIZE_MAX
// where that does not fit a size_t.
std::size_t matrices_bytes(long count, long ncols, long nrows, std::size_t element_size);

// The working memory beside the matrices of an ncols x nrows run with
// `threads` threads: the strips of the raster, and lines of scratch per thread.
std::size_t working_bytes(long ncols, long nrows, std::size_t element_size, long threads);

// The room of this process now, read from /proc, /sys/fs/cgroup, the limits,
// GREY_MEMORY and the temporary directory.
storage_room storage_room_now();

// The directory that receives the temporary storage: TMPDIR where set and not
// empty, else /var/tmp.
const char* temporary_directory();

// Said by a program before it reads its image: how many matrices of the
// image's size its operation holds at once. The first alloc_matrix that
// follows plans the run (storage.cpp): memory, or every matrix of the run in
// a temporary file, or, where neither holds it, the exhaustion line and exit
// status 1 before anything is requested. A run that says nothing is kept in
// memory, as every matrix of the tests of the operators is.
void expect_matrices(long matrices_at_peak);

// Whether the run's matrices were placed on disk.
bool matrices_on_disk();

// The bytes of a strip of the raster, nx bytes a row, while the matrices are
// on disk: whole rows, a 48th of the run's memory room (the matrix's part of
// a strip, up to 8 times as large, is then a sixth), from 16 MiB to 1 GiB,
// and never more than the raster. Taken in memory, beside the
// matrices' files (two of them where the reading overlaps).
std::size_t disk_strip_bytes(long nx, long ny);

// For the tests, which give a system of their own: from now on /proc/meminfo,
// /proc/self/cgroup and /sys/fs/cgroup are read under `root`.
void set_storage_root(const char* root);

}  // namespace grey
