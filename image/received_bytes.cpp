#include "received_bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "progress.hpp"

namespace grey {

received_bytes::~received_bytes() {
    for (unsigned char* block : blocks_)
        if (block != nullptr) munmap(block, block_bytes);
}

// The free space of the last block, a new block where that is full.
unsigned char* received_bytes::space_at_end() {
    const std::size_t used = size_ % block_bytes;
    if (used == 0 && size_ / block_bytes == blocks_.size()) {
        blocks_.reserve(blocks_.size() + 1);  // so that the push below cannot fail with a block mapped
        void* block = mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        blocks_.push_back(static_cast<unsigned char*>(block));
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
        progress_advance(static_cast<long>(got));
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
