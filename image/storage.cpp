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
#include "image/matrix_residency.hpp"
#include "outlets/messages.hpp"
#include "outlets/run_hooks.hpp"
#include "threads/shared_work.hpp"
#include "image/storage_plan.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "safe_output/ending_signals.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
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
//
// On a virtual machine whose host takes back the guest's free memory, a
// fresh huge page costs five to ten times one another process has just given
// back (bench/first_touch_faults, run after a pause and again at once: 2 GiB
// on 15 threads in 0.19 s against 0.04 s on a quiet machine, 0.8 to 1.3 s
// against 0.14 s on a busy one). Huge pages still pay there:
// a whole tavin run at 30000 x 30000 took 0.74 of the time it took with the
// range faulted in 4 KiB pages by all threads instead, and 0.87 of the time
// with no preparation (medians of pairs in turn on a busy machine).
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

// Matrices on disk. Each is one file in the temporary directory, without a
// name from the moment it exists (O_TMPFILE, or a name unlinked at once with
// the ending signals held back), so that no exit and no signal, not even
// SIGKILL, leaves anything behind. Its blocks are reserved before it is
// mapped: a full disk or a spent quota is then the exhaustion line here, not
// a SIGBUS in the middle of the run. The mapping is shared, so its pages are
// the page cache's, written back and reclaimed by the kernel as it needs the
// memory, never anonymous memory that the out-of-memory killer would count.
// The columns lie one after the other in the file, each rounded up to 64
// bytes, so that a pass along the columns reads the file from start to end.
struct mapped_matrix {
    void* columns = nullptr;  // the block of column pointers, the matrix itself
    void* base = nullptr;
    std::size_t bytes = 0;
    std::size_t stride = 0;  // bytes from one column to the next
    long ncols = 0;
    long band = 0;  // rows read ahead at once in a pass by rows
};
constexpr int most_mapped = 16;  // a run holds four matrices at most
mapped_matrix mapped[most_mapped];

struct run_storage {
    long expected = 0;  // matrices at the run's peak, 0 where nobody said
    long held = 0;      // matrices obtained and not yet given back
    bool planned = false;
    placement where = placement::memory;
    std::size_t memory_room = 0;  // what the plan found the process may take
    long kept_from = LONG_MAX;    // on disk, the matrix held as this one or later stays in memory
};
run_storage run;

int nameless_file(const char* directory) {
#if defined(O_TMPFILE)
    const int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    std::string name = std::string(directory) + "/grey-storage-XXXXXX";
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) unlink(name.c_str());
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return named;
}

// The ncols columns of nrows elements in one mapped file, or nullptr where
// the file cannot be made, reserved or mapped.
void* map_columns(long ncols, long nrows, std::size_t element_size, std::size_t* stride, std::size_t* bytes) {
    std::size_t column = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(nrows), element_size, &column) ||
        __builtin_add_overflow(column, std::size_t{63}, &column))
        return nullptr;
    column &= ~std::size_t{63};
    if (__builtin_mul_overflow(column, static_cast<std::size_t>(ncols), bytes) || *bytes > static_cast<std::size_t>(LONG_MAX))
        return nullptr;
    const int fd = nameless_file(temporary_directory());
    if (fd < 0) return nullptr;
    void* base = MAP_FAILED;
    if (posix_fallocate(fd, 0, static_cast<off_t>(*bytes)) == 0)
        base = mmap(nullptr, *bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);  // the mapping keeps the file
    if (base == MAP_FAILED) return nullptr;
    *stride = column;
    return base;
}

// Decides, at the first matrix of a run that said how many it holds, where
// all of them go. Small runs need not read the system: they fit anyway,
// unless the user asked for less.
constexpr std::size_t always_fits = std::size_t{64} << 20;

// A matrix requested while none is held is the run's first (the image, or
// the next image asked for after one that could not be read).
void plan_run(long ncols, long nrows, std::size_t element_size) {
    if (run.expected < 1 || run.held > 0) return;
    run.planned = true;
    const std::size_t matrices = matrices_bytes(run.expected, ncols, nrows, element_size);
    const char* asked = std::getenv("GREY_MEMORY");
    if ((asked == nullptr || *asked == '\0') && matrices < always_fits) {
        run.where = placement::memory;
        return;
    }
    // The CPUs online, not the run's threads, which are decided later: a
    // bound, read only here (it opens a file of /sys).
    const long threads = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
    const storage_needs needs{matrices, working_bytes(ncols, nrows, element_size, threads)};
    const storage_room room = storage_room_now();
    run.memory_room = std::min(room.memory, room.asked);
    run.where = plan_storage(needs, room);
    if (run.where == placement::refused) out_of_storage("alloc_matrix");
    run.kept_from = LONG_MAX;
    if (run.where == placement::disk) {
        const std::size_t one = matrices_bytes(1, ncols, nrows, element_size);
        run.kept_from = run.expected - matrices_kept_in_memory(run.expected, one, needs, room) + 1;
    }
}

template <typename T>
bool alloc_on_disk(image_matrix<T>* u, long ncols, long nrows) {
    int slot = 0;
    while (slot < most_mapped && mapped[slot].columns != nullptr) ++slot;
    if (slot == most_mapped) return false;
    auto columns = static_cast<T**>(request("alloc_matrix", ncols, sizeof(T*)));
    if (columns == nullptr) out_of_storage("alloc_matrix");
    std::size_t stride = 0, bytes = 0;
    void* base = map_columns(ncols, nrows, sizeof(T), &stride, &bytes);
    if (base == nullptr) out_of_storage("alloc_matrix");
    for (long i = 0; i < ncols; ++i)
        columns[i] = reinterpret_cast<T*>(static_cast<char*>(base) + static_cast<std::size_t>(i) * stride);
    // Rows ahead: a sixth of the memory the run had room for, across all
    // the columns, and whole pages of every column; the band worked on and
    // the next are held at a time. The more rows, the longer each column's read: on this
    // machine's disk, reads of 12 KiB went at a fifth of its sequential
    // speed.
    const long page_rows = static_cast<long>(4096 / sizeof(T));
    const std::size_t ahead = std::max(run.memory_room / 6, std::size_t{256} << 20);
    long band = static_cast<long>(ahead / (static_cast<std::size_t>(ncols) * sizeof(T)));
    band = std::max(band / page_rows * page_rows, page_rows);
    mapped[slot] = {columns, base, bytes, stride, ncols, band};
    *u = columns;
    return true;
}

// Gives back a matrix on disk; false for one in memory.
bool release_from_disk(void* columns) {
    for (mapped_matrix& m : mapped)
        if (m.columns == columns && columns != nullptr) {
            munmap(m.base, m.bytes);
            storage_release(columns);
            m = {};
            return true;
        }
    return false;
}

const mapped_matrix* mapping_of(const void* columns) {
    if (columns == nullptr) return nullptr;
    for (const mapped_matrix& m : mapped)
        if (m.columns == columns) return &m;
    return nullptr;
}

}  // namespace

// A pass by rows meets every column once per strip of rows. Read around each
// fault as for a pass along the columns (the device's read-ahead, 8 MiB
// here), it would bring in whole columns, all the matrix at the first strip,
// and a matrix larger than memory would be read over and over. During such a
// pass the mapping reads no more than the page a fault asks for, and the
// rows coming next are asked for ahead, a band of them for every column.
void rows_pass(const void* columns, bool begins) {
    if (const mapped_matrix* m = mapping_of(columns)) madvise(m->base, m->bytes, begins ? MADV_RANDOM : MADV_NORMAL);
}

void rows_ahead(const void* columns, long i0, long count, long j0, long rows, std::size_t element_size) {
    const mapped_matrix* m = mapping_of(columns);
    if (m == nullptr) return;
    // At the first strip, the first two bands; when a strip enters a band,
    // the one after it, whose reads then run while this one is worked on.
    // Never more: what is asked for beyond the memory would be dropped
    // before it is used and read again a page at a time.
    const long first_band = j0 / m->band, last_band = (j0 + rows - 1) / m->band;
    const bool first_strip = j0 <= 1;
    if (!first_strip && first_band == last_band && j0 % m->band != 0) return;
    const long from_band = first_strip ? 0 : last_band + 1;
    const long to_band = last_band + 2;
    const std::size_t page = 4096;
    const std::size_t column_bytes = m->stride;
    for (long i = i0; i < i0 + count && i < m->ncols; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * column_bytes;
        std::size_t start = at + static_cast<std::size_t>(from_band * m->band) * element_size;
        std::size_t end = at + static_cast<std::size_t>(to_band * m->band) * element_size;
        end = std::min(end, at + column_bytes);
        start &= ~(page - 1);
        if (end > start) madvise(static_cast<char*>(m->base) + start, end - start, MADV_WILLNEED);
    }
}

void expect_matrices(long matrices_at_peak) {
    run.expected = matrices_at_peak;
    run.held = 0;  // a new run: whatever an earlier one left is its own
    run.planned = false;
    run.where = placement::memory;
    run.kept_from = LONG_MAX;
}

bool matrices_on_disk() { return run.planned && run.where == placement::disk; }

std::size_t disk_strip_bytes(long nx, long ny) {
    if (nx < 1 || ny < 1) return 0;
    // A strip of raster bytes meets up to 8 times as many bytes of the
    // matrix (doubles), which must stay in memory while it is moved.
    const std::size_t least = std::size_t{16} << 20, most = std::size_t{1} << 30;
    const std::size_t wanted = std::min(std::max(run.memory_room / 48, least), most);
    const auto row = static_cast<std::size_t>(nx);
    const std::size_t rows = std::min(std::max(wanted / row, std::size_t{1}), static_cast<std::size_t>(ny));
    return rows * row;
}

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
    if (ncols >= 1 && nrows >= 1) plan_run(ncols, nrows, sizeof(T));
    ++run.held;
    if (matrices_on_disk() && run.held < run.kept_from && ncols >= 1 && nrows >= 1 && alloc_on_disk(u, ncols, nrows))
        return;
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
    --run.held;
    if (release_from_disk(u)) return;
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
template void alloc_matrix<std::uint16_t>(image_matrix<std::uint16_t>*, long, long);
template void alloc_matrix<std::uint16_t>(image_matrix<std::uint16_t>*, long, long, residency);
template void disalloc_matrix<std::uint16_t>(image_matrix<std::uint16_t>, long, long);
template void alloc_vector<std::uint16_t>(std::uint16_t**, long);
template void disalloc_vector<std::uint16_t>(std::uint16_t*, long);

}  // namespace grey
