#include "vorlan/AutoIncreasingFreePageAllocator.h"

#include <algorithm>

#include "foundation/Trace.h"
#include "vorlan/File.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/SuperBlock.h"

namespace vorlan {

namespace {

// Whole pages behind the super block. The size and the page size come from the device: a page
// size of 0 (no super block loaded) or a file shorter than the super block means no pages, and a
// count beyond the growth limit is cut to it. Pages above the limit could never be handed out,
// and the cut keeps the high-water mark (one above this count) within 32 bits.
uint32_t wholePages(uint64_t fileSize, uint32_t pageSize) {
    if (pageSize == 0 || fileSize < SuperBlock::Size) return 0;
    const uint64_t count = (fileSize - SuperBlock::Size) / pageSize;
    return static_cast<uint32_t>(
        std::min<uint64_t>(count, AutoIncreasingFreePageAllocator::OpenedStorageLimit));
}

}  // namespace

void AutoIncreasingFreePageAllocator::init(Storage& storage) {
    SuperBlock& superBlock = storage.superBlock();
    const bool hasTracks = superBlock.trackCount() != 0;
    const uint32_t existing =
        hasTracks ? wholePages(File::size(storage.readHandle(), storage.fileSystem()), superBlock.pageSize())
                  : 0;

    _freeList.clear();
    _freeSet.clear();
    _extracted.clear();
    _existingCount = existing;
    if (hasTracks) {
        _highWaterMark = existing + 1;
        _limit = OpenedStorageLimit;
    } else {
        _highWaterMark = 0;
    }
    boundByPageCount(storage);
}

void AutoIncreasingFreePageAllocator::formatHook(Storage& storage) {
    // A fresh format holds no chain: whatever an earlier open learnt about the file is void.
    release();
    boundByPageCount(storage);
}

void AutoIncreasingFreePageAllocator::boundByPageCount(Storage& storage) {
    // Growth stops at the page count that format derived from the device size. A page beyond it
    // is outside the storage: handing one out would make the first write to it fail instead of
    // letting the storage overwrite its oldest pages. (The limit that setSize derives assumes
    // 512 KiB pages; the page count is exact for every page size.)
    _limit = storage.superBlock().pageCount();
}

void AutoIncreasingFreePageAllocator::release() {
    _highWaterMark = 0;
    _existingCount = 0;
    _extracted.clear();
    _freeList.clear();
    _freeSet.clear();
}

uint32_t AutoIncreasingFreePageAllocator::freePageCount() {
    // The free list holds distinct pages no higher than the high-water mark, so the sum stays
    // within the limit.
    return static_cast<uint32_t>(_freeList.size()) + growthRoom();
}

bool AutoIncreasingFreePageAllocator::isFree(uint32_t page) {
    return page > _highWaterMark || inFreeList(page);
}

bool AutoIncreasingFreePageAllocator::consumable(uint32_t page) {
    const bool inFile = page >= 1 && page <= _existingCount;
    return !inFile && !_extracted.contains(page);
}

void AutoIncreasingFreePageAllocator::dump() {
    trace("[Free Page List]-------------------------------------------\n");
    trace("[ 0] (%7u ~ %7u)  COUNT = %u\n", _highWaterMark + 1, _limit, growthRoom());
    int index = 1;
    for (uint32_t page : _freeList) trace("[%2d] (%7u ~ %7u)  COUNT = %u\n", index++, page, page, 1u);
    trace("Total Free Page Count: %u\n", freePageCount());
    trace("-----------------------------------------------------------\n");
}

uint32_t AutoIncreasingFreePageAllocator::allocate() {
    if (!_freeList.empty()) {
        const uint32_t page = _freeList.front();
        _freeList.pop_front();
        _freeSet.erase(page);
        return page;
    }
    if (growthRoom() == 0) return 0;
    return ++_highWaterMark;
}

void AutoIncreasingFreePageAllocator::extract(uint32_t page) {
    if (page < 1 || page > _existingCount) _extracted.insert(page);
    if (inFreeList(page)) {
        _freeSet.erase(page);
        _freeList.erase(std::find(_freeList.begin(), _freeList.end(), page));
    }
}

void AutoIncreasingFreePageAllocator::freeRange(uint32_t first, uint32_t last) {
    if (last < first) return;
    // Every page above the high-water mark is free already. An interval from a damaged record may
    // reach up to page 0xFFFFFFFF: walking that part page by page would take hours and could not
    // free anything, so it is reported as one run.
    const uint32_t walkedLast = std::min(last, _highWaterMark);
    for (uint64_t page = first; page <= walkedLast; ++page) {
        const auto number = static_cast<uint32_t>(page);
        trace("[%u is free page]\n", number);
        if (isFree(number)) {
            trace("[WARNNING] %u is already in free page list\n", number);
            continue;
        }
        free(number);
    }
    if (last > _highWaterMark) {
        trace("[WARNNING] %u~%u is already in free page list\n", std::max(first, _highWaterMark + 1), last);
    }
}

void AutoIncreasingFreePageAllocator::free(uint32_t page) {
    if (page == 0) return;
    if (isFree(page)) {
        trace("[WARNNING] %u is already in free page list\n", page);
        return;
    }
    _freeList.push_back(page);
    _freeSet.insert(page);
}

}  // namespace vorlan
