// The file storage's free page allocator. New page numbers come from growing the storage one page
// at a time up to a limit; pages given back wait in a first-in first-out list and are handed out
// before the storage grows again. Nothing is persisted: open rebuilds the state from the file
// size, so pages freed before a close stay unused until the storage is formatted.
//
// Owned by FileStorage, which sets the limit from its device size. Used only by the storage's
// writer thread; it has no lock of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <unordered_set>

#include "vorlan/IFreePageAllocator.h"

namespace vorlan {

class AutoIncreasingFreePageAllocator : public IFreePageAllocator {
public:
    // The limit once a storage that already holds tracks is opened: its size is what the file
    // holds, and growth goes on from there.
    static constexpr uint32_t OpenedStorageLimit = 0x0FFFFFFF;

    AutoIncreasingFreePageAllocator() = default;
    ~AutoIncreasingFreePageAllocator() override = default;
    AutoIncreasingFreePageAllocator(const AutoIncreasingFreePageAllocator&) = delete;
    AutoIncreasingFreePageAllocator& operator=(const AutoIncreasingFreePageAllocator&) = delete;

    // With tracks in the super block: the pages wholly inside the file exist and growth starts one
    // page above them (a last page written only in part is not handed out again). Without tracks
    // nothing exists and growth starts at page 1. The free list is emptied either way. Raises
    // SystemException when the file size cannot be read.
    void init(Storage& storage) override;
    void release() override;
    void commit() override {}
    // Bounds growth by the page count the format gave the storage.
    void formatHook(Storage& storage) override;
    uint32_t freePageCount() override;
    bool isFree(uint32_t page) override;
    // Not among the pages that lay inside the file at init, nor extracted since.
    bool consumable(uint32_t page) override;
    void dump() override;
    // The oldest freed page, else the next page of growth, else 0.
    uint32_t allocate() override;
    // Also takes the page out of the free list, so that a freed page taken again by a replayed
    // allocation is not handed out a second time.
    void extract(uint32_t page) override;
    // Frees every page of first..last that is not free already, warning for those that are.
    void freeRange(uint32_t first, uint32_t last) override;
    // Page 0 and a page that is already free are skipped: listing a page twice would hand it out
    // to two chains.
    void free(uint32_t page) override;
    void afterOverwrite() override {}

    // The highest page number growth may reach.
    void setLimit(uint32_t limit) { _limit = limit; }
    uint32_t limit() const { return _limit; }
    // The highest page number handed out by growth so far; 0 when none.
    uint32_t highWaterMark() const { return _highWaterMark; }

private:
    void boundByPageCount(Storage& storage);
    // Pages growth may still hand out; 0 when the high-water mark is at or above the limit.
    uint32_t growthRoom() const { return _highWaterMark < _limit ? _limit - _highWaterMark : 0; }
    bool inFreeList(uint32_t page) const { return _freeSet.contains(page); }

    uint32_t _limit = 0;
    uint32_t _highWaterMark = 0;
    // In the order freed; _freeSet holds the same pages for membership tests.
    std::deque<uint32_t> _freeList;
    std::unordered_set<uint32_t> _freeSet;
    // The existing set: pages 1.._existingCount (those inside the file at init), plus the pages
    // extracted since. Kept as a range so that a large file costs no memory.
    uint32_t _existingCount = 0;
    std::set<uint32_t> _extracted;
};

}  // namespace vorlan
