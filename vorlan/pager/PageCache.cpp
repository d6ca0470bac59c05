#include "vorlan/pager/PageCache.h"

#include <unistd.h>

#include <cstring>

#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/pager/IPageCacheMonitor.h"
#include "vorlan/pager/MemoryPool.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {
namespace {

// Releases a held mutex for a scope (a device read) and takes it again on the way out,
// exceptions included.
class MutexUnlock {
public:
    explicit MutexUnlock(Mutex& mutex) : _mutex(mutex) { _mutex.unlock(); }
    ~MutexUnlock() { _mutex.lock(); }
    MutexUnlock(const MutexUnlock&) = delete;
    MutexUnlock& operator=(const MutexUnlock&) = delete;

private:
    Mutex& _mutex;
};

uint32_t currentThreadId() {
    return static_cast<uint32_t>(::gettid());
}

}  // namespace

PageCache::PageCache(SuperBlock* superBlock) : _superBlock(superBlock) {}

PageCache::~PageCache() {
    clear();
}

void PageCache::setMonitor(IPageCacheMonitor* monitor) {
    _monitor.store(monitor, std::memory_order_release);
}

void PageCache::pageFlushStarted(Page* page, bool headerOnly) {
    if (IPageCacheMonitor* m = monitor()) m->pageFlushStarted(page, headerOnly);
}

void PageCache::pageFlushed(Page* page, bool headerOnly) {
    if (IPageCacheMonitor* m = monitor()) m->pageFlushed(page, headerOnly);
}

void PageCache::enter(uint32_t pageNumber, uint8_t* block, Page* writer) {
    _inUse[pageNumber] = Entry{block, 1, writer, writer != nullptr ? currentThreadId() : 0};
}

void PageCache::moveToOverwritten(std::map<uint32_t, Entry>::iterator entry) {
    _overwritten.emplace(entry->first, entry->second);
    _inUse.erase(entry);
}

uint8_t* PageCache::takeReleased(uint32_t pageNumber) {
    auto found = _released.find(pageNumber);
    if (found == _released.end()) return nullptr;
    uint8_t* block = found->second;
    _released.erase(found);
    _releaseOrder.remove(pageNumber);
    return block;
}

void PageCache::addReleased(uint32_t pageNumber, uint8_t* block) {
    MemoryPool& pool = MemoryPool::instance();
    if (uint8_t* older = takeReleased(pageNumber)) pool.release(older);
    if (_released.size() >= MaxReleased) {
        const uint32_t oldest = _releaseOrder.front();
        pool.release(takeReleased(oldest));
    }
    _released[pageNumber] = block;
    _releaseOrder.push_back(pageNumber);
}

PageCache::Allocation PageCache::shareOrCopy(Entry& entry, uint8_t* copy) {
    if (entry.writer == nullptr) {
        if (copy != nullptr) MemoryPool::instance().release(copy);
        ++entry.count;
        return Allocation{entry.block, false};
    }
    const uint32_t pageSize = _superBlock->pageSize();
    if (copy == nullptr) copy = static_cast<uint8_t*>(MemoryPool::instance().allocate(pageSize));
    MutexLock lock(entry.writer->mutex());
    std::memcpy(copy, entry.block, pageSize);
    return Allocation{copy, true};
}

PageCache::Allocation PageCache::allocate(uint32_t pageNumber, Page* writer) {
    if (pageNumber == 0 || pageNumber > _superBlock->pageCount()) {
        trace("PageCache::allocate() page #%u is outside 1..%u\n", pageNumber, _superBlock->pageCount());
        THROW_VORLAN(VorlanError::PageLoadError);
    }
    MemoryPool& pool = MemoryPool::instance();
    MutexLock lock(_mutex);

    auto found = _inUse.find(pageNumber);
    if (found == _inUse.end()) {
        if (uint8_t* cached = takeReleased(pageNumber)) {
            enter(pageNumber, cached, writer);
            return Allocation{cached, false};
        }
    } else if (writer == nullptr) {
        return shareOrCopy(found->second, nullptr);
    }

    // A writer of a page in use gets a fresh copy from the device; a page held nowhere is read.
    const uint32_t pageSize = _superBlock->pageSize();
    uint8_t* block = static_cast<uint8_t*>(pool.allocate(pageSize));
    const int handle = writer != nullptr ? _superBlock->writeHandle() : _superBlock->readHandle();
    try {
        MutexUnlock unlocked(_mutex);
        _superBlock->readDevice(handle, block, _superBlock->pageOffset(pageNumber), pageSize);
    } catch (...) {
        pool.release(block);
        throw;
    }

    // Other threads may have entered or released the page while the mutex was free.
    found = _inUse.find(pageNumber);
    if (found != _inUse.end()) {
        if (writer == nullptr) return shareOrCopy(found->second, block);
        moveToOverwritten(found);
        enter(pageNumber, block, writer);
        return Allocation{block, false};
    }
    if (uint8_t* cached = takeReleased(pageNumber)) {
        // The cached block may hold changes that have not reached the device yet.
        pool.release(block);
        block = cached;
    }
    enter(pageNumber, block, writer);
    return Allocation{block, false};
}

void PageCache::registerPage(uint32_t pageNumber, uint8_t* block, Page* writer) {
    MutexLock lock(_mutex);
    if (uint8_t* cached = takeReleased(pageNumber)) MemoryPool::instance().release(cached);
    auto found = _inUse.find(pageNumber);
    if (found != _inUse.end()) {
        trace("PageCache::allocate() OVERWRITE #%u\n", pageNumber);
        moveToOverwritten(found);
    }
    enter(pageNumber, block, writer);
}

void PageCache::release(uint32_t pageNumber, uint8_t* block, bool copied) {
    if (block == nullptr) return;
    MemoryPool& pool = MemoryPool::instance();
    if (copied) {
        pool.release(block);
        return;
    }
    MutexLock lock(_mutex);
    auto range = _overwritten.equal_range(pageNumber);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.block != block) continue;
        if (--it->second.count == 0) {
            _overwritten.erase(it);
            pool.release(block);
            trace("PageCache::release() OVERWRITE CACHED page #%u released\n", pageNumber);
        }
        return;
    }
    auto found = _inUse.find(pageNumber);
    if (found != _inUse.end() && found->second.block == block) {
        if (--found->second.count == 0) {
            _inUse.erase(found);
            addReleased(pageNumber, block);
        }
        return;
    }
    // A block its page still held when the cache was cleared goes back to the pool only now.
    auto detached = _detached.find(block);
    if (detached != _detached.end()) {
        if (--detached->second == 0) {
            _detached.erase(detached);
            pool.release(block);
        }
        return;
    }
    // Not a block of this cache (released twice): handing it to the pool again could give it to
    // two pages at once once the pool has handed it out anew.
    trace("PageCache::release() unknown block of page #%u\n", pageNumber);
}

void PageCache::clear() {
    MemoryPool& pool = MemoryPool::instance();
    MutexLock lock(_mutex);
    // Blocks that pages still hold return to the pool when those pages release them, not now:
    // the pool would otherwise hand them to another page while their holders still read them.
    for (const auto& [pageNumber, entry] : _inUse) _detached[entry.block] += entry.count;
    for (const auto& [pageNumber, entry] : _overwritten) _detached[entry.block] += entry.count;
    for (const auto& [pageNumber, block] : _released) pool.release(block);
    _inUse.clear();
    _overwritten.clear();
    _released.clear();
    _releaseOrder.clear();
}

uint32_t PageCache::referenceCount(uint32_t pageNumber) {
    MutexLock lock(_mutex);
    auto found = _inUse.find(pageNumber);
    return found == _inUse.end() ? 0 : found->second.count;
}

Page* PageCache::writer(uint32_t pageNumber) {
    MutexLock lock(_mutex);
    auto found = _inUse.find(pageNumber);
    return found == _inUse.end() ? nullptr : found->second.writer;
}

uint32_t PageCache::ownerThread(uint32_t pageNumber) {
    MutexLock lock(_mutex);
    auto found = _inUse.find(pageNumber);
    return found == _inUse.end() ? 0 : found->second.ownerThread;
}

uint8_t* PageCache::currentBlock(uint32_t pageNumber) {
    MutexLock lock(_mutex);
    auto found = _inUse.find(pageNumber);
    return found == _inUse.end() ? nullptr : found->second.block;
}

uint32_t PageCache::overwrittenCount() {
    MutexLock lock(_mutex);
    return static_cast<uint32_t>(_overwritten.size());
}

std::vector<uint32_t> PageCache::releasedPages() {
    MutexLock lock(_mutex);
    return std::vector<uint32_t>(_releaseOrder.begin(), _releaseOrder.end());
}

}  // namespace vorlan
