// memory_floor FILE: the least a whole run of gorsel on FILE can cost. It
// reads the file with one call, fills a float image of the same size from the
// raster bytes, and makes two passes that each read and write every value of
// that image (two neighbour minima, the cheapest filter there is). It prints
// a checksum so that none of the work can be left out.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: memory_floor FILE\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    struct stat info {};
    if (in == nullptr || fstat(fileno(in), &info) != 0) {
        std::fprintf(stderr, "memory_floor: cannot open %s\n", argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    auto* file = static_cast<unsigned char*>(std::malloc(size + 1));
    if (file == nullptr || std::fread(file, 1, size, in) != size) return 1;
    std::fclose(in);
    file[size] = 0;

    // Magic line, comment lines, size line, maximum-value line.
    const char* p = reinterpret_cast<const char*>(file);
    p = std::strchr(p, '\n') + 1;
    while (*p == '#') p = std::strchr(p, '\n') + 1;
    long nx = 0, ny = 0;
    if (std::sscanf(p, "%ld %ld", &nx, &ny) != 2 || nx < 1 || ny < 1) return 1;
    p = std::strchr(std::strchr(p, '\n') + 1, '\n') + 1;
    const auto pixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    const unsigned char* raster = reinterpret_cast<const unsigned char*>(p);
    if (raster + pixels > file + size) return 1;

    auto* f = static_cast<float*>(std::malloc(sizeof(float) * (pixels + 1)));
    if (f == nullptr) return 1;
    for (std::size_t k = 0; k < pixels; ++k) f[k] = raster[k];
    f[pixels] = 255;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < pixels; ++k) f[k] = std::min(f[k], f[k + 1]);

    double sum = 0;
    for (std::size_t k = 0; k < pixels; k += 4099) sum += f[k];
    std::printf("%.0f\n", sum);
    std::free(f);
    std::free(file);
    return 0;
}
