#include "image/storage_plan.hpp"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "image/raster_transfer.hpp"

namespace grey {

namespace {

std::size_t less_of(std::size_t a, std::size_t b) { return a < b ? a : b; }

std::size_t sum_or_max(std::size_t a, std::size_t b) {
    std::size_t s = 0;
    return __builtin_add_overflow(a, b, &s) ? SIZE_MAX : s;
}

std::size_t product_or_max(std::size_t a, std::size_t b) {
    std::size_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? SIZE_MAX : p;
}

std::string& storage_root() {
    static std::string* root = new std::string;
    return *root;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A number of bytes alone in a cgroup file; SIZE_MAX for "max", for none,
// and for anything else.
std::size_t bytes_in(const std::string& path) {
    const std::string text = file_text(path);
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || (*end != '\n' && *end != '\0') || text[0] == '-') return SIZE_MAX;
    return static_cast<std::size_t>(n);
}

// What one cgroup directory still allows: its limit less its use.
std::size_t cgroup_room(const std::string& directory, const char* limit_name, const char* use_name) {
    const std::size_t limit = bytes_in(directory + "/" + limit_name);
    if (limit == SIZE_MAX) return SIZE_MAX;
    const std::size_t use = bytes_in(directory + "/" + use_name);
    if (use == SIZE_MAX) return limit;
    return limit > use ? limit - use : 0;
}

// The least room of the cgroup at `path` under `mount` and of every one
// above it: a parent's limit binds its children.
std::size_t cgroup_chain_room(const std::string& mount, std::string path, const char* limit_name,
                              const char* use_name) {
    std::size_t least = SIZE_MAX;
    for (;;) {
        least = less_of(least, cgroup_room(mount + (path == "/" ? "" : path), limit_name, use_name));
        if (path.empty() || path == "/") break;
        const auto slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return least;
}

std::size_t cgroup_memory_room() {
    const std::string& root = storage_root();
    std::ifstream membership(root + "/proc/self/cgroup");
    std::string line;
    std::size_t least = SIZE_MAX;
    while (std::getline(membership, line)) {
        // "0::/path" for v2; "N:controller,...:/path" for v1.
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, 3, "0::") == 0) {
            least = less_of(least, cgroup_chain_room(root + "/sys/fs/cgroup", path, "memory.max", "memory.current"));
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            least = less_of(least, cgroup_chain_room(root + "/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                                                     "memory.usage_in_bytes"));
        }
    }
    return least;
}

// A limit less what is already in use, from /proc/self/statm's field
// (counted from 0) in pages.
std::size_t rlimit_room(int resource, int statm_field) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    for (int f = 0; f <= statm_field; ++f)
        if (!(statm >> pages)) pages = 0;
    const std::size_t used = product_or_max(static_cast<std::size_t>(pages), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    const auto cur = static_cast<std::size_t>(limit.rlim_cur);
    return cur > used ? cur - used : 0;
}

constexpr long tmpfs_magic = 0x01021994;
constexpr long ramfs_magic = static_cast<long>(0x858458f6);

}  // namespace

placement plan_storage(const storage_needs& needs, const storage_room& room) {
    const std::size_t all = sum_or_max(needs.matrices, needs.working);
    if (all == SIZE_MAX || all > room.address_space || needs.working > room.memory) return placement::refused;
    if (all <= less_of(room.memory, room.asked)) return placement::memory;
    if (needs.matrices <= room.disk) return placement::disk;
    return placement::refused;
}

long matrices_kept_in_memory(long count, std::size_t one, const storage_needs& needs, const storage_room& room) {
    if (count < 2 || one == 0) return 0;
    const std::size_t memory = less_of(room.memory, room.asked);
    const std::size_t usable = memory / 3 * 2;
    if (usable <= needs.working) return 0;
    const std::size_t fit = (usable - needs.working) / one;
    return static_cast<long>(less_of(fit, static_cast<std::size_t>(count - 1)));
}

std::size_t memory_size_in(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') return SIZE_MAX;
    std::size_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (__builtin_mul_overflow(n, std::size_t{10}, &n) ||
            __builtin_add_overflow(n, static_cast<std::size_t>(*p - '0'), &n))
            return SIZE_MAX;
    int shift = 0;
    switch (*p) {
        case '\0': break;
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        case 't': case 'T': shift = 40; break;
        default: return SIZE_MAX;
    }
    if (*p != '\0' && p[1] != '\0') return SIZE_MAX;
    if (shift > 0 && n > (SIZE_MAX >> shift)) return SIZE_MAX;
    return n << shift;
}

std::size_t available_in_meminfo(const char* text) {
    const char* line = std::strstr(text, "MemAvailable:");
    if (line == nullptr || (line != text && line[-1] != '\n')) return SIZE_MAX;
    errno = 0;
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(line + std::strlen("MemAvailable:"), &end, 10);
    if (end == line + std::strlen("MemAvailable:") || errno != 0) return SIZE_MAX;
    return product_or_max(static_cast<std::size_t>(kib), 1024);
}

std::size_t matrices_bytes(long count, long ncols, long nrows, std::size_t element_size) {
    if (count < 1 || ncols < 1 || nrows < 1) return 0;
    const std::size_t one = sum_or_max(
        product_or_max(product_or_max(static_cast<std::size_t>(ncols), static_cast<std::size_t>(nrows)), element_size),
        product_or_max(static_cast<std::size_t>(ncols), sizeof(void*)));
    return product_or_max(one, static_cast<std::size_t>(count));
}

std::size_t working_bytes(long ncols, long nrows, std::size_t element_size, long threads) {
    if (ncols < 1 || nrows < 1) return 0;
    // Four strips of the raster, of two-byte samples at most: two while one
    // is read or written as the other is moved, and as many again for the
    // first 1024 rows of a pipe, received before the matrix is made.
    const std::size_t strips = product_or_max(4, std::max(strip_bytes, product_or_max(
        product_or_max(static_cast<std::size_t>(std::min(nrows, 4 * strip_rows)), static_cast<std::size_t>(ncols)), 2)));
    // Each thread's scratch: a few dozen lines of the longer side, and the
    // band edges it copies; 64 lines bound what the filters take.
    const std::size_t line = product_or_max(static_cast<std::size_t>(std::max(ncols, nrows)), element_size);
    const std::size_t scratch = product_or_max(product_or_max(line, 64), static_cast<std::size_t>(std::max(threads, 1L)));
    // The table of up to 65536 entries, and the program itself.
    return sum_or_max(sum_or_max(strips, scratch), std::size_t{32} << 20);
}

storage_room storage_room_now() {
    storage_room room;
    // MemAvailable is the kernel's estimate of what it can give without
    // swapping; a sixteenth is kept back for the estimate's error and for
    // whatever starts beside the run.
    room.memory = available_in_meminfo(file_text(storage_root() + "/proc/meminfo").c_str());
    if (room.memory != SIZE_MAX) room.memory -= room.memory / 16;
    room.memory = less_of(room.memory, cgroup_memory_room());
    room.memory = less_of(room.memory, rlimit_room(RLIMIT_DATA, 5));
    room.address_space = rlimit_room(RLIMIT_AS, 0);
    room.asked = memory_size_in(std::getenv("GREY_MEMORY"));
    struct statvfs disk {};
    if (statvfs(temporary_directory(), &disk) == 0) {
        room.disk = product_or_max(static_cast<std::size_t>(disk.f_bavail), static_cast<std::size_t>(disk.f_frsize));
        struct statfs kind {};
        if (statfs(temporary_directory(), &kind) == 0 &&
            (static_cast<long>(kind.f_type) == tmpfs_magic || static_cast<long>(kind.f_type) == ramfs_magic))
            room.disk = less_of(room.disk, room.memory);
    }
    return room;
}

const char* temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/var/tmp";
}

void set_storage_root(const char* root) { storage_root() = root; }

}  // namespace grey
