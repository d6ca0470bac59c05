// Page-sized memory for the whole process. Blocks are aligned to the memory page (so that they
// can take part in unbuffered transfers), zero-filled when first made, recycled by size without
// being cleared again, and never given back to the system.
//
// One process-wide mutex guards the pool; every operation may be called from any thread. The
// pool itself is never destroyed, so blocks stay valid until the process ends.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "vorlan/thread/Mutex.h"

namespace vorlan {

class MemoryPool {
public:
    static MemoryPool& instance();

    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // The oldest free block of exactly `size` bytes (its old contents remain), or a new one.
    // Throws SystemException when the system has no memory left or `size` is 0.
    void* allocate(uint32_t size);
    // Puts `block` at the end of the free list for its size. A block the pool did not make, or
    // one that is already free, is reported on the trace and otherwise ignored.
    void release(void* block);

    // For tests and diagnostics.
    uint32_t createdCount();            // blocks made so far
    uint32_t inUseCount();              // blocks handed out and not yet released
    uint32_t freeCount(uint32_t size);  // free blocks of that size

private:
    MemoryPool() = default;
    ~MemoryPool() = default;
    void* create(uint32_t size);

    struct Block {
        uint32_t size;
        bool free;
    };

    Mutex _mutex;
    std::map<uint32_t, std::deque<void*>> _free;  // size -> free blocks, oldest release first
    std::map<void*, Block> _blocks;               // every block ever made
    uint32_t _created = 0;
    uint32_t _inUse = 0;
    uint64_t _totalBytes = 0;
};

}  // namespace vorlan
