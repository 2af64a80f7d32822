// memory_floor IN OUT: the least a whole run of gorsel on IN can cost. It
// reads the file with one call, fills a float image of the same size from the
// raster bytes, makes two passes that each read and write every value of
// that image (two neighbour minima, the cheapest filter there is), turns the
// values back into bytes and writes them to OUT with one call. It has every
// advantage the programs have and more: its image is one contiguous block in
// huge pages where the kernel offers them, and nothing is turned between
// rows and columns.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A block that the kernel may back with huge pages from its first touch.
void* huge_block(std::size_t bytes) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    bytes = (bytes + huge_page - 1) / huge_page * huge_page;
    void* block = std::aligned_alloc(huge_page, bytes);
#if defined(MADV_HUGEPAGE)
    if (block != nullptr) madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

bool write_all(int fd, const unsigned char* p, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: memory_floor IN OUT\n");
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY);
    struct stat info {};
    if (in < 0 || fstat(in, &info) != 0) {
        std::fprintf(stderr, "memory_floor: cannot open %s\n", argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    auto* file = static_cast<unsigned char*>(huge_block(size + 1));
    if (file == nullptr || ::read(in, file, size) != static_cast<ssize_t>(size)) return 1;
    ::close(in);
    file[size] = 0;

    // Magic line, comment lines, size line, maximum-value line.
    const char* p = reinterpret_cast<const char*>(file);
    p = std::strchr(p, '\n') + 1;
    while (*p == '#') p = std::strchr(p, '\n') + 1;
    long nx = 0, ny = 0;
    if (std::sscanf(p, "%ld %ld", &nx, &ny) != 2 || nx < 1 || ny < 1) return 1;
    p = std::strchr(std::strchr(p, '\n') + 1, '\n') + 1;
    const auto pixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    unsigned char* raster = reinterpret_cast<unsigned char*>(const_cast<char*>(p));
    if (raster + pixels > file + size) return 1;

    auto* f = static_cast<float*>(huge_block(sizeof(float) * (pixels + 1)));
    if (f == nullptr) return 1;
    for (std::size_t k = 0; k < pixels; ++k) f[k] = raster[k];
    f[pixels] = 255;
    // Each value is read before the one before it is written, in vectors
    // as one by one: nothing stands in the way of vector instructions.
    for (int pass = 0; pass < 2; ++pass) {
#pragma GCC ivdep
        for (std::size_t k = 0; k < pixels; ++k) f[k] = f[k + 1] < f[k] ? f[k + 1] : f[k];
    }
    // Back into the raster's own place: the values are whole and in 0 ... 255.
    for (std::size_t k = 0; k < pixels; ++k) raster[k] = static_cast<unsigned char>(static_cast<int>(f[k]));

    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || !write_all(out, file, static_cast<std::size_t>(raster - file) + pixels) || ::close(out) != 0) {
        std::fprintf(stderr, "memory_floor: cannot write %s\n", argv[2]);
        return 1;
    }
    std::free(f);
    std::free(file);
    return 0;
}
