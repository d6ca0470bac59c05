/*
 * Hands out page-aligned, zero-initialised blocks and recycles them through free lists kept per
 * size, all under one mutex. _blocks records every block with its size and free flag, so release
 * can find the list the block belongs to and can drop unknown or repeated releases. The counters
 * only feed the diagnostic queries.
 */
#include "vorlan/pager/MemoryPool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

MemoryPool& MemoryPool::instance() {
    // Never destroyed: pages of detached threads and of statics may still release blocks while
    // the process ends.
    static MemoryPool* pool = new MemoryPool();
    return *pool;
}

void* MemoryPool::create(uint32_t size) {
    if (size == 0) throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, EINVAL);
    // The memory page size of the system, read once on the first call.
    static const size_t alignment = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* block = nullptr;
    const int error = ::posix_memalign(&block, alignment, size);
    // posix_memalign reports failure through its return value, not through errno.
    if (error != 0) throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, error);
    std::memset(block, 0, size);
    return block;
}

void* MemoryPool::allocate(uint32_t size) {
    MutexLock lock(_mutex);
    auto list = _free.find(size);
    // A list that earlier reuse left empty stays in the map, hence the emptiness check.
    if (list != _free.end() && !list->second.empty()) {
        void* block = list->second.front();
        list->second.pop_front();
        _blocks[block].free = false;
        ++_inUse;
        return block;
    }
    void* block = create(size);
    _blocks[block] = Block{size, false};
    ++_created;
    ++_inUse;
    _totalBytes += size;
    trace("MemoryPool::allocate() create new block #%u, %u/%u KB)\n", _created, size / 1024,
          static_cast<unsigned>(_totalBytes / 1024));
    return block;
}

void MemoryPool::release(void* block) {
    if (block == nullptr) return;
    MutexLock lock(_mutex);
    auto found = _blocks.find(block);
    // The free flag turns a second release of the same block into a no-op. Without it the block
    // would get a duplicate list entry and be handed to two owners.
    if (found == _blocks.end() || found->second.free) {
        trace("MemoryPool::release() %s block %p ignored\n", found == _blocks.end() ? "unknown" : "free",
              block);
        return;
    }
    found->second.free = true;
    --_inUse;
    _free[found->second.size].push_back(block);
}

uint32_t MemoryPool::createdCount() {
    MutexLock lock(_mutex);
    return _created;
}

uint32_t MemoryPool::inUseCount() {
    MutexLock lock(_mutex);
    return _inUse;
}

uint32_t MemoryPool::freeCount(uint32_t size) {
    MutexLock lock(_mutex);
    auto list = _free.find(size);
    return list == _free.end() ? 0 : static_cast<uint32_t>(list->second.size());
}

}  // namespace vorlan
