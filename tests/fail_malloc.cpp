// Preloaded into a program under test (LD_PRELOAD) to make one storage
// request fail: the first malloc of exactly FAIL_MALLOC_BYTES bytes returns
// null with ENOMEM; every other request is passed on. Aiming at a size, not at
// the k-th request, keeps the failure on the request the test means however
// many requests the C and C++ runtimes make on their own.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

using malloc_function = void* (*)(std::size_t);

malloc_function next_malloc = nullptr;
std::size_t failing_size = 0;  // 0: fail nothing
bool failed = false;

// Requests made while dlsym itself looks up the real malloc: served from here
// and never released.
alignas(std::max_align_t) unsigned char early_storage[4096];
std::size_t early_used = 0;
bool resolving = false;

void* early_request(std::size_t size) {
    std::size_t rounded = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    if (rounded > sizeof early_storage - early_used) return nullptr;
    void* block = early_storage + early_used;
    early_used += rounded;
    return block;
}

__attribute__((constructor)) void read_setting() {
    const char* setting = std::getenv("FAIL_MALLOC_BYTES");
    if (setting != nullptr) failing_size = std::strtoul(setting, nullptr, 10);
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
    if (next_malloc == nullptr) {
        if (resolving) return early_request(size);
        resolving = true;
        next_malloc = reinterpret_cast<malloc_function>(dlsym(RTLD_NEXT, "malloc"));
        resolving = false;
    }
    if (failing_size != 0 && size == failing_size && !failed) {
        failed = true;
        errno = ENOMEM;
        return nullptr;
    }
    return next_malloc(size);
}
