// The queue of level_queue.hpp for the propagation within one band of
// columns on a worker thread, which makes no storage request: its entries
// live in chunks of a block obtained before the work is shared out. A chunk
// emptied goes back to the block's free list, so the queue holds no more
// than its entries and a part-filled chunk a bucket. Where the block runs
// out, the queue says so (overflowed) and its entries are lost: the caller
// then leaves the rest of the work to a propagation over the whole image.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "level_queue.hpp"

namespace grey {

template <typename Entry>
struct band_queue {
    static constexpr long chunk_entries = 256;
    struct chunk {
        long next, size;
        Entry entries[chunk_entries];
    };
    static constexpr int bucket_count = 33;

    chunk* chunks = nullptr;
    long free_chunk = -1;
    long heads[bucket_count];  // the chunk on top of each bucket's stack, or -1
    std::uint32_t last = 0;
    bool overflowed = false;

    // The bytes of `count` chunks.
    static long bytes_for(long count) { return count * static_cast<long>(sizeof(chunk)); }

    void start(void* block, long count) {
        chunks = static_cast<chunk*>(block);
        for (long c = 0; c < count; ++c) chunks[c].next = c + 1 < count ? c + 1 : -1;
        free_chunk = count > 0 ? 0 : -1;
        for (long& head : heads) head = -1;
        last = 0;
        overflowed = false;
    }

    bool push(std::uint32_t key, std::uint64_t pixel) { return append(std::bit_width(key ^ last), Entry(key, pixel)); }

    bool pop(std::uint32_t* key, std::uint64_t* pixel) {
        if (overflowed) return false;
        if (heads[0] < 0) {
            int b = 1;
            while (b < bucket_count && heads[b] < 0) ++b;
            if (b == bucket_count) return false;
            std::uint32_t least = UINT32_MAX;
            for (long c = heads[b]; c >= 0; c = chunks[c].next)
                for (long k = 0; k < chunks[c].size; ++k) least = std::min(least, chunks[c].entries[k].key());
            last = least;
            long c = heads[b];
            heads[b] = -1;
            while (c >= 0) {
                const long next = chunks[c].next;
                for (long k = 0; k < chunks[c].size; ++k) {
                    const Entry e = chunks[c].entries[k];
                    if (!append(std::bit_width(e.key() ^ last), e)) return false;
                }
                give_back(c);
                c = next;
            }
        }
        chunk& top = chunks[heads[0]];
        const Entry e = top.entries[--top.size];
        if (top.size == 0) {
            const long c = heads[0];
            heads[0] = top.next;
            give_back(c);
        }
        *key = e.key();
        *pixel = e.pixel();
        return true;
    }

    bool pixel_ahead(long ahead, std::uint64_t* pixel) const {
        if (heads[0] < 0 || chunks[heads[0]].size <= ahead) return false;
        const chunk& top = chunks[heads[0]];
        *pixel = top.entries[top.size - 1 - ahead].pixel();
        return true;
    }

private:
    bool append(int b, const Entry& e) {
        long h = heads[b];
        if (h < 0 || chunks[h].size == chunk_entries) {
            if (free_chunk < 0) {
                overflowed = true;
                return false;
            }
            const long c = free_chunk;
            free_chunk = chunks[c].next;
            chunks[c].next = h;
            chunks[c].size = 0;
            heads[b] = h = c;
        }
        chunks[h].entries[chunks[h].size++] = e;
        return true;
    }

    void give_back(long c) {
        chunks[c].next = free_chunk;
        free_chunk = c;
    }
};

}  // namespace grey
