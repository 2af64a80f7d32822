// The global operator new of the allocation-fault variants of gorsel and
// tavin. FAILING_NEW="K LOG": allocation number K (counting from 1) throws
// std::bad_alloc, 0 fails none; LOG, if named, holds the number of
// allocations made so far, rewritten at each, so that a run without failure
// tells how many there are. Counting begins at the run's first storage
// request (the input's matrix): what is allocated before, from the static
// objects of the program on, is no part of reading or writing an image.
// Only these variants read the environment: the programs themselves keep the
// library's operator new and storage_request.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "outlets/run_hooks.hpp"

namespace {

struct setting {
    long failing = 0;
    int log = -1;
};

// Read with the C library alone, so that reading it allocates nothing
// through the operator new it configures.
setting read_setting() {
    setting s;
    const char* text = std::getenv("FAILING_NEW");
    if (text == nullptr) return s;
    char* rest = nullptr;
    s.failing = std::strtol(text, &rest, 10);
    while (*rest == ' ') ++rest;
    if (*rest != '\0') s.log = ::open(rest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return s;
}

bool counting = false;

void* allocate(std::size_t bytes) {
    if (!counting) {
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    static const setting s = read_setting();
    static long count = 0;
    ++count;
    if (s.log >= 0) {
        char line[32];
        int length = std::snprintf(line, sizeof line, "%20ld\n", count);
        (void)!::pwrite(s.log, line, static_cast<std::size_t>(length), 0);
    }
    if (count == s.failing) throw std::bad_alloc();
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace grey {

void* storage_request(const char* /*routine*/, std::size_t bytes) {
    counting = true;
    return std::malloc(bytes);
}

}  // namespace grey

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
// The forms that give nullptr instead of throwing, counted and failed alike,
// and released by the same free as the others.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
