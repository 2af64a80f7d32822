// A queue of pixels in order of value for the propagation of the
// reconstruction (reconstruction.cpp): a radix heap (R. K. Ahuja, K.
// Mehlhorn, J. B. Orlin, R. E. Tarjan, "Faster algorithms for the shortest
// path problem", Journal of the ACM 37(2), 1990).
//
// Priorities are 32-bit keys (level_queue.hpp), the least first. A radix
// heap is monotone: a key pushed is never below the last one popped. Bucket
// 0 holds the entries of the last key popped, bucket b > 0 those whose key
// first differs from it in bit b - 1. A pop from an empty bucket 0 takes
// the least key of the first bucket that holds any (each bucket keeps its
// least) and spreads that bucket over the buckets below; an entry only ever
// moves down, so each costs at most 33 moves whatever the keys.
//
// A key may still arrive below the last one popped, as when a band of the
// reconstruction takes in its neighbour's edge after it has gone past that
// value: it goes to a second radix heap below the first, which starts afresh
// from that key whenever it is empty, and is popped before it; a key below
// even that heap's last pops goes on a stack in no order, popped before
// both. So a pop gives the least key whenever the keys below the floor
// arrive while the heap below is empty and rise from there, and every entry
// in any case.
//
// Each bucket and the stack is a stack of chunks of entries; a chunk
// emptied goes back to a free list, so the queue holds no more than its
// entries and a part-filled chunk a bucket, and nothing is ever copied to
// grow. Three ways to have the chunks:
//   start_growing  slabs of chunks from alloc_vector as they are needed, so
//                  that the queue counts against the same storage as the
//                  images, and a slab that cannot be had ends the run;
//                  release() gives them back. For the calling thread.
//   start          a block obtained before the work is shared out, for a
//                  worker, which makes no storage request. Where it runs
//                  out, the queue says so (overflowed), gives nothing more,
//                  and the caller leaves the rest to a growing queue.
//   start(shared)  the same with a block shared by several queues on their
//                  threads, which each take chunks_a_take chunks of it at a
//                  time as they need them: the queue of a band that a
//                  flood crosses takes more than the others. The chunks a
//                  queue empties stay its own. Where the block is all
//                  taken, a queue that needs one more overflows.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>

#include "morphology/level_queue.hpp"

namespace grey {

template <typename Entry>
struct chunk_queue {
    static constexpr long chunk_entries = 256;
    struct chunk {
        chunk* next;
        long size;
        Entry entries[chunk_entries];
    };
    static constexpr int bucket_count = 33;
    // The growing queue's slabs: a header and slab_chunks chunks each.
    static constexpr long slab_chunks = 64;
    struct slab {
        slab* previous;
        long unused;
        chunk chunks[slab_chunks];
    };

    struct heap {
        chunk* heads[bucket_count] = {};  // the chunk on top of each bucket's stack
        std::uint32_t least_in[bucket_count] = {};  // the least key of each bucket that holds any
        std::uint32_t last = 0;
        bool empty() const {
            for (const chunk* h : heads)
                if (h != nullptr) return false;
            return true;
        }
    };

    struct shared_block {
        chunk* chunks = nullptr;
        long count = 0;
        std::atomic<long> taken{0};
    };
    static constexpr long chunks_a_take = 8;

    chunk* free_chunk = nullptr;
    shared_block* shared = nullptr;
    slab* last_slab = nullptr;
    bool growing = false;
    heap levels, below;
    bool below_used = false;  // whether the heap below holds any entry
    chunk* unordered = nullptr;  // the top chunk of the stack below both
    bool overflowed = false;

    // The bytes of `count` chunks, for start.
    static long bytes_for(long count) { return count * static_cast<long>(sizeof(chunk)); }

    // The chunks of `block`, `count` of them, and no more.
    void start(void* block, long count) {
        auto* chunks = static_cast<chunk*>(block);
        for (long c = count - 1; c >= 0; --c) give_back(&chunks[c]);
    }

    void start(shared_block* block) { shared = block; }

    void start_growing() { growing = true; }

    bool push(std::uint32_t key, std::uint64_t pixel) {
        if (key >= levels.last) return append(&levels, key, Entry(key, pixel));
        if (!below_used) below.last = key;
        if (key >= below.last) {
            below_used = true;
            return append(&below, key, Entry(key, pixel));
        }
        return append_to(&unordered, nullptr, Entry(key, pixel));
    }

    // The key of the entry pop gives next, left on the queue; false when
    // the queue is empty or has overflowed.
    bool least(std::uint32_t* key) const {
        if (overflowed) return false;
        if (unordered != nullptr) {
            *key = unordered->entries[unordered->size - 1].key();
            return true;
        }
        return least_of(below_used ? below : levels, key);
    }

    // The entry of the least key, taken off the queue (see above); false
    // when it is empty, and once it has overflowed.
    bool pop(std::uint32_t* key, std::uint64_t* pixel) {
        if (overflowed) return false;
        if (unordered != nullptr) {
            const Entry e = take_top(&unordered);
            *key = e.key();
            *pixel = e.pixel();
            return true;
        }
        if (below_used) {
            if (!pop_from(&below, key, pixel)) return false;
            if (below.heads[0] == nullptr) below_used = !below.empty();
            return true;
        }
        return pop_from(&levels, key, pixel);
    }

    // The pixel of the entry `ahead` pops away while the key stays the same,
    // or none: for prefetching what it will read.
    bool pixel_ahead(long ahead, std::uint64_t* pixel) const {
        if (unordered != nullptr || below_used) return false;
        const chunk* top = levels.heads[0];
        if (top == nullptr || top->size <= ahead) return false;
        *pixel = top->entries[top->size - 1 - ahead].pixel();
        return true;
    }

    // Gives back the slabs of a growing queue.
    void release() {
        while (last_slab != nullptr) {
            slab* previous = last_slab->previous;
            disalloc_vector(reinterpret_cast<double*>(last_slab), slab_doubles);
            last_slab = previous;
        }
        free_chunk = nullptr;
        levels = heap{};
        below = heap{};
        below_used = false;
        unordered = nullptr;
    }

private:
    static constexpr long slab_doubles = static_cast<long>(sizeof(slab) / sizeof(double));
    static_assert(sizeof(slab) % sizeof(double) == 0 && sizeof(chunk) % sizeof(double) == 0);

    bool append(heap* h, std::uint32_t key, const Entry& e) {
        const int b = std::bit_width(key ^ h->last);
        return append_to(&h->heads[b], &h->least_in[b], e);
    }

    static bool least_of(const heap& h, std::uint32_t* key) {
        for (int b = 0; b < bucket_count; ++b)
            if (h.heads[b] != nullptr) {
                *key = b == 0 ? h.last : h.least_in[b];
                return true;
            }
        return false;
    }

    bool pop_from(heap* h, std::uint32_t* key, std::uint64_t* pixel) {
        if (h->heads[0] == nullptr) {
            int b = 1;
            while (b < bucket_count && h->heads[b] == nullptr) ++b;
            if (b == bucket_count) return false;
            h->last = h->least_in[b];
            // Every key of the bucket now differs from the last in a lower bit.
            chunk* c = h->heads[b];
            h->heads[b] = nullptr;
            while (c != nullptr) {
                chunk* next = c->next;
                for (long k = 0; k < c->size; ++k)
                    if (!append(h, c->entries[k].key(), c->entries[k])) return false;
                give_back(c);
                c = next;
            }
        }
        const Entry e = take_top(&h->heads[0]);
        *key = e.key();
        *pixel = e.pixel();
        return true;
    }

    // e on top of the stack of chunks `head`; `least`, where given, is kept
    // the least key of that stack.
    bool append_to(chunk** head, std::uint32_t* least, const Entry& e) {
        chunk* h = *head;
        if (least != nullptr) *least = h == nullptr ? e.key() : std::min(*least, e.key());
        if (h == nullptr || h->size == chunk_entries) {
            if (free_chunk == nullptr && !(growing && obtain_slab()) && !(shared != nullptr && take_shared())) {
                overflowed = true;
                return false;
            }
            chunk* c = free_chunk;
            free_chunk = c->next;
            c->next = h;
            c->size = 0;
            *head = h = c;
        }
        h->entries[h->size++] = e;
        return true;
    }

    Entry take_top(chunk** head) {
        chunk* top = *head;
        const Entry e = top->entries[--top->size];
        if (top->size == 0) {
            *head = top->next;
            give_back(top);
        }
        return e;
    }

    bool obtain_slab() {
        double* block = nullptr;
        alloc_vector(&block, slab_doubles);
        auto* fresh = reinterpret_cast<slab*>(block);
        fresh->previous = last_slab;
        last_slab = fresh;
        for (long c = slab_chunks - 1; c >= 0; --c) give_back(&fresh->chunks[c]);
        return true;
    }

    bool take_shared() {
        const long first = shared->taken.fetch_add(chunks_a_take, std::memory_order_relaxed);
        if (first >= shared->count) return false;
        for (long c = std::min(first + chunks_a_take, shared->count) - 1; c >= first; --c) give_back(&shared->chunks[c]);
        return true;
    }

    void give_back(chunk* c) {
        c->next = free_chunk;
        free_chunk = c;
    }
};

}  // namespace grey
