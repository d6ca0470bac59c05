// The blocks of one storage's pages while pages hold them, and of a few pages that nobody holds
// any more. Readers of a page share one block; a writer (the page that loaded the page for
// writing or created it) always has a block of its own, and readers of a page that has a writer
// get private copies taken under the writer page's mutex, so they see a consistent snapshot.
//
// Three maps, all keyed by page number and guarded by the cache mutex:
// - in use: the current block of a page, its reference count, its writer page (if any) and the
//   writer's thread;
// - overwritten: blocks that were current until a writer took the page or a new page with the
//   same number was created, kept until their last reader releases them;
// - released: blocks of pages nobody holds, at most MaxReleased, the oldest going back to the
//   pool first.
// The mutex is not held while a page is read from the device, nor while the monitor is called.
//
// Every block handed out must come back through release. clear() (at close) gives every block
// that no page holds back to the pool; a block a page still holds goes back when it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "vorlan/thread/Mutex.h"

namespace vorlan {

class IPageCacheMonitor;
class Page;
class SuperBlock;

class PageCache {
public:
    static constexpr uint32_t MaxReleased = 5;

    struct Allocation {
        uint8_t* block;
        bool copied;  // a private copy of a writer's block: release it with copied = true
    };

    // The super block (not owned) gives the geometry and the device handles.
    explicit PageCache(SuperBlock* superBlock);
    ~PageCache();
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    // Not owned; null switches the notifications off.
    void setMonitor(IPageCacheMonitor* monitor);
    IPageCacheMonitor* monitor() const { return _monitor.load(std::memory_order_acquire); }

    // The block of page `pageNumber` for `writer`, or for a reader when `writer` is null.
    // Raises VorlanException PageLoadError for a page number outside 1..pageCount, and passes on
    // the exception of a failed device read (the block it would have filled goes back to the pool).
    Allocation allocate(uint32_t pageNumber, Page* writer);
    // Makes `block` (a fresh pool block) the current block of page `pageNumber` with `writer`
    // as its writer. An older current block of that page moves to "overwritten".
    void registerPage(uint32_t pageNumber, uint8_t* block, Page* writer);
    void release(uint32_t pageNumber, uint8_t* block, bool copied);
    void clear();

    // Passed on to the monitor, if any.
    void pageFlushStarted(Page* page, bool headerOnly);
    void pageFlushed(Page* page, bool headerOnly);

    // For tests and diagnostics.
    uint32_t referenceCount(uint32_t pageNumber);  // 0 when the page is not in use
    Page* writer(uint32_t pageNumber);             // null when in use without writer or not in use
    uint32_t ownerThread(uint32_t pageNumber);     // the writer's thread ID, 0 without writer
    uint8_t* currentBlock(uint32_t pageNumber);    // the in-use block, null when not in use
    uint32_t overwrittenCount();                   // entries in "overwritten"
    std::vector<uint32_t> releasedPages();         // oldest release first

private:
    struct Entry {
        uint8_t* block;
        uint32_t count;
        Page* writer;
        uint32_t ownerThread;
    };

    // REQUIRES: _mutex held (for all of these).
    void enter(uint32_t pageNumber, uint8_t* block, Page* writer);
    void moveToOverwritten(std::map<uint32_t, Entry>::iterator entry);
    uint8_t* takeReleased(uint32_t pageNumber);
    void addReleased(uint32_t pageNumber, uint8_t* block);
    // A reader's block of an in-use page: a copy of the writer's block (into `copy`, or a new
    // pool block when null), or the shared block.
    Allocation shareOrCopy(Entry& entry, uint8_t* copy);

    SuperBlock* _superBlock;
    std::atomic<IPageCacheMonitor*> _monitor{nullptr};
    Mutex _mutex;
    std::map<uint32_t, Entry> _inUse;
    std::multimap<uint32_t, Entry> _overwritten;
    std::map<uint32_t, uint8_t*> _released;
    std::list<uint32_t> _releaseOrder;  // page numbers of _released, oldest first
    // Blocks of entries that clear() dropped while pages still held them.
    std::map<uint8_t*, uint32_t> _detached;  // block -> holders left
};

}  // namespace vorlan
