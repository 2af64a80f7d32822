#include "image/received_bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace grey {

namespace {

// A block at a multiple of its own size, so that where the kernel offers huge
// pages it is one of them: one fault for each block instead of 512.
unsigned char* new_block() {
    constexpr std::size_t size = received_bytes::block_bytes;
    void* mapped = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + size - 1) & ~(size - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    if (aligned + size < start + 2 * size) munmap(reinterpret_cast<void*>(aligned + size), start + size - aligned);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

received_bytes::~received_bytes() {
    for (unsigned char* block : blocks_)
        if (block != nullptr) munmap(block, block_bytes);
}

// The free space of the last block, a new block where that is full.
unsigned char* received_bytes::space_at_end() {
    const std::size_t used = size_ % block_bytes;
    if (used == 0 && size_ / block_bytes == blocks_.size()) {
        blocks_.reserve(blocks_.size() + 1);  // so that the push below cannot fail with a block mapped
        blocks_.push_back(new_block());
    }
    return blocks_.back() + used;
}

void received_bytes::append(const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        const std::size_t piece = std::min(n, block_bytes - size_ % block_bytes);
        std::memcpy(space_at_end(), bytes, piece);
        size_ += piece;
        bytes += piece;
        n -= piece;
    }
}

bool received_bytes::read_until(std::FILE* stream, std::size_t total) {
    while (size_ < total) {
        const std::size_t want = std::min(total - size_, block_bytes - size_ % block_bytes);
        const std::size_t got = std::fread(space_at_end(), 1, want, stream);
        size_ += got;
        if (got < want) return false;
    }
    return true;
}

void received_bytes::take(std::size_t at, std::size_t n, unsigned char* to) {
    const std::size_t end = at + n;
    while (at < end) {
        const std::size_t block = at / block_bytes, offset = at % block_bytes;
        const std::size_t piece = std::min(end - at, block_bytes - offset);
        std::memcpy(to, blocks_[block] + offset, piece);
        to += piece;
        at += piece;
    }
    for (; released_ < end / block_bytes; ++released_) {
        munmap(blocks_[released_], block_bytes);
        blocks_[released_] = nullptr;
    }
}

}  // namespace grey
