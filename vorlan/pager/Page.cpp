/*
 * Implements the page. Geometry and page-number checks guard every load and create, attach and
 * detach bind a block into the dirty-masking buffer, and release returns the block to the pool or
 * the cache depending on how it was obtained. The header fields are plain reads and mutex-guarded
 * writes at PageLayout offsets. The three flush paths notify the cache's monitor hooks before and
 * after writing, and they clear the dirty mask once the writes are issued.
 */
#include "vorlan/pager/Page.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "foundation/Random.h"
#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/pager/IPageInitializer.h"
#include "vorlan/pager/MemoryPool.h"
#include "vorlan/pager/PageCache.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {
namespace {

// A random source answers 0 only when it failed; one that keeps failing must not hang page
// creation for ever.
constexpr int MaxChecksumDraws = 1000;

// Draws until the generator gives a nonzero value, at most MaxChecksumDraws times, then gives up
// with an I/O SystemException.
uint32_t drawChecksum() {
    for (int draw = 0; draw < MaxChecksumDraws; ++draw) {
        const uint32_t checksum = Random::getInstance()->generate();
        if (checksum != 0) return checksum;
    }
    throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, EIO);
}

// Clamps a 64-bit result to the uint32_t range so that offsets never wrap: 128 + 2^31 * 4 becomes
// 4294967295 instead of 128.
uint32_t saturate(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

Page::Page(SuperBlock* superBlock, PageCache* cache) : _superBlock(superBlock), _cache(cache) {}

// Gives the block back, so a destroyed page never strands a cache entry or a pool block.
Page::~Page() {
    release();
}

Page::Geometry Page::geometry() const {
    const uint32_t pageSize = _superBlock->pageSize();
    const uint32_t sectorSize = _superBlock->ioMinBlockSize();
    // A sector must hold the 128-byte header and divide the page evenly. A page size of 0, as when
    // no super block is loaded, fails here.
    if (pageSize == 0 || sectorSize < PageLayout::HeaderSize || sectorSize > pageSize ||
        pageSize % sectorSize != 0) {
        trace("Page: page size %u with sector size %u cannot hold pages\n", pageSize, sectorSize);
        THROW_VORLAN(VorlanError::InvalidStorage);
    }
    const uint32_t sectors = pageSize / sectorSize;
    // Mask bytes round up: 524288 / 4096 = 128 sectors need 16 bytes, and 12 sectors would need 2.
    return Geometry{pageSize, sectorSize, (sectors + 7) / 8};
}

void Page::checkPageNumber(uint32_t pageNumber) const {
    // The device offset of a page outside the storage must never be computed, let alone used.
    if (pageNumber == 0 || pageNumber > _superBlock->pageCount()) {
        trace("Page: page #%u is outside 1..%u\n", pageNumber, _superBlock->pageCount());
        THROW_VORLAN(VorlanError::PageLoadError);
    }
}

void Page::attach(uint8_t* block, uint32_t pageNumber, uint32_t bufferSize, uint32_t maskBytes) {
    _block = block;
    // The sector size is passed as the mask unit, so bit i marks the sector that starts at i *
    // sectorSize.
    _buffer.init(block, bufferSize, _superBlock->pageByteOrder(), maskBytes, _superBlock->ioMinBlockSize());
    _buffer.setPosition(IndexData);
    _pageNumber = pageNumber;
}

void Page::detach() {
    _block = nullptr;
    // An empty buffer: any access to a released page raises instead of touching a stale block.
    _buffer.init(nullptr, 0, _buffer.byteOrder(), 0);
    _pageNumber = 0;
    _readOnly = false;
    _headerOnly = false;
    _copied = false;
}

uint32_t Page::offsetOf(uint32_t index) {
    // Assumes the records lie back to back from firstItemOffset; CircularPage overrides this for
    // its ring.
    return saturate(static_cast<uint64_t>(firstItemOffset()) + static_cast<uint64_t>(index) * itemSize());
}

uint32_t Page::usedSize() {
    // The header plus itemCount records of itemSize: 10 records of 100 bytes give 1128.
    return saturate(static_cast<uint64_t>(itemSize()) * itemCount() + IndexData);
}

uint32_t Page::capacity() const {
    const uint32_t size = itemSize();
    const uint32_t pageSize = _superBlock->pageSize();
    // No fixed record size, or no room beyond the header, means no slots. Pages of 524288 bytes
    // with 100-byte records give 524160 / 100 = 5241.
    if (size == 0 || pageSize <= IndexData) return 0;
    return (pageSize - IndexData) / size;
}

void Page::create(const PageType& type, uint32_t pageNumber, uint32_t itemSize, uint32_t previous,
                  uint32_t previousChecksum, IPageInitializer* initializer) {
    // Drops whatever block was held before; if a later step throws, the page stays empty.
    release();
    checkPageNumber(pageNumber);
    const Geometry g = geometry();
    uint8_t* block = static_cast<uint8_t*>(MemoryPool::instance().allocate(g.pageSize));
    // Not registered yet: no other thread can see the block, so no lock is needed to fill it.
    attach(block, pageNumber, g.pageSize, g.maskBytes);
    try {
        initialiseHeader(type, itemSize, previous, previousChecksum);
        if (initializer != nullptr) initializer->run(*this);
    } catch (...) {
        detach();
        MemoryPool::instance().release(block);
        throw;
    }
    // Only now does the block become visible in the cache, with this page as its writer.
    _cache->registerPage(pageNumber, block, this);
}

void Page::initialiseHeader(const PageType& type, uint32_t itemSize, uint32_t previous,
                            uint32_t previousChecksum) {
    // In the order of the page layout. The reserved words 52..59 and 84..127 and the time stamp keep
    // whatever the block held.
    _buffer.putUInt32(PageLayout::Reserved4, 0);
    _buffer.putUInt32(PageLayout::Next, 0);
    _buffer.putUInt32(PageLayout::ItemCount, 0);
    _buffer.putUInt32(PageLayout::ItemMask, 0);
    _buffer.putUInt32(PageLayout::NextChecksum, 0);
    _buffer.putUInt32(PageLayout::Auxiliary, 0);
    _buffer.putUInt32(PageLayout::FirstItemOffset, IndexData);
    _buffer.putUInt32(PageLayout::LastItemOffset, IndexData);
    _buffer.putUInt64(PageLayout::FirstItemID, 0);
    _buffer.putUInt64(PageLayout::LastItemID, 0);
    _buffer.putUInt32(PageLayout::Checksum, drawChecksum());
    _buffer.putUInt32(PageLayout::Previous, previous);
    _buffer.putUInt32(PageLayout::PreviousChecksum, previousChecksum);
    _buffer.putUInt32(PageLayout::NextChecksum, InvalidPageChecksum);
    type.write(_buffer, PageLayout::Type);
    _buffer.putUInt32(PageLayout::ItemSize, itemSize);
    _buffer.putUInt32(PageLayout::SuperChecksum, _superBlock->checksum());
    _buffer.setPosition(IndexData);
}

void Page::release() {
    if (_block == nullptr) return;
    // The state is copied out first because detach clears it before the block is handed back.
    uint8_t* block = _block;
    const uint32_t pageNumber = _pageNumber;
    const bool headerOnly = _headerOnly;
    const bool copied = _copied;
    detach();
    if (headerOnly) {
        // Header-only blocks come straight from the pool and were never registered in the cache.
        MemoryPool::instance().release(block);
    } else {
        // The cache is told which page the block belongs to and whether it was a private copy.
        _cache->release(pageNumber, block, copied);
    }
}

uint32_t Page::load(uint32_t pageNumber, bool readOnly) {
    release();
    checkPageNumber(pageNumber);
    const Geometry g = geometry();
    // A reader passes no page, so it is not registered as the writer.
    const PageCache::Allocation allocation = _cache->allocate(pageNumber, readOnly ? nullptr : this);
    attach(allocation.block, pageNumber, g.pageSize, g.maskBytes);
    _readOnly = readOnly;
    _headerOnly = false;
    _copied = allocation.copied;
    // The auxiliary word is read from the block just attached, so callers get it without a second
    // load.
    return auxiliary();
}

uint32_t Page::loadHeader(uint32_t pageNumber, bool useReadHandle) {
    release();
    checkPageNumber(pageNumber);
    const Geometry g = geometry();
    MemoryPool& pool = MemoryPool::instance();
    // A full page-sized block is taken, so it comes from the same free list as every other page
    // block; only its first sector is read.
    uint8_t* block = static_cast<uint8_t*>(pool.allocate(g.pageSize));
    const int handle = useReadHandle ? _superBlock->readHandle() : _superBlock->writeHandle();
    try {
        _superBlock->readDevice(handle, block, _superBlock->pageOffset(pageNumber), g.sectorSize);
    } catch (...) {
        pool.release(block);
        throw;
    }
    // The buffer covers only the 128 header bytes with a one-byte mask, so only bit 0 can ever be
    // marked, and flushDirty writes at most the header sector.
    attach(block, pageNumber, PageLayout::HeaderSize, 1);
    // A page loaded through the read handle is read-only, so its flushes return at once.
    _readOnly = useReadHandle;
    _headerOnly = true;
    _copied = false;
    return auxiliary();
}

uint32_t Page::loadForRead(uint32_t pageNumber) {
    return load(pageNumber, true);
}

uint32_t Page::loadForWrite(uint32_t pageNumber) {
    return load(pageNumber, false);
}

uint32_t Page::loadHeader(uint32_t pageNumber) {
    return loadHeader(pageNumber, false);
}

AIOWriteQueue::Ticket Page::writeRange(uint32_t offset, uint32_t length, AIOWriteQueue::Ticket after) {
    // The device position is the start of the page plus the same offset within the block.
    return _superBlock->writeDevice(_block + offset, _superBlock->pageOffset(_pageNumber) + offset, length,
                                    {after});
}

void Page::flush() {
    if (_readOnly || _block == nullptr) return;
    if (_headerOnly) {
        // Beyond the header sector the block holds whatever the pool gave: never write it.
        flushHeader();
        return;
    }
    const Geometry g = geometry();
    _cache->pageFlushStarted(this, false);
    // The whole page in one request: the device takes it for the cost of one transfer, where
    // data and header apart cost two. A killed process leaves such a request whole, so its
    // header is never on the device without its data; a request torn by a power cut is what
    // correction reads record by record anyway.
    writeRange(0, g.pageSize, 0);
    _buffer.mask().clear();
    _cache->pageFlushed(this, false);
}

void Page::flushHeader() {
    if (_readOnly || _block == nullptr) return;
    const Geometry g = geometry();
    _cache->pageFlushStarted(this, true);
    // Only the first sector is written; it holds the header, since a sector is at least 128 bytes.
    writeRange(0, g.sectorSize, 0);
    _buffer.mask().clear();
    _cache->pageFlushed(this, true);
}

void Page::flushDirty() {
    if (_readOnly || _block == nullptr) return;
    DirtyMask& mask = _buffer.mask();
    // Nothing has been written since the last flush, so there are no monitor calls and no I/O.
    if (!mask.isAnySet()) return;
    // Every mask byte is 0xFF, so the page goes out as one whole-page request.
    if (mask.isAllSet()) {
        flush();
        return;
    }
    const Geometry g = geometry();
    // A header-only page has only the header sector to consider.
    const uint32_t sectors = _headerOnly ? 1 : g.pageSize / g.sectorSize;
    _cache->pageFlushStarted(this, false);
    // The header sector goes after every data sector, so that a process killed in the middle
    // never leaves a header that describes records that are not there. Each run follows the one
    // before: queued or not, the device sees the page's writes in this order.
    const bool headerDirty = mask.test(0);
    // Sector 0 is skipped in the scan and written after the loop.
    uint32_t sector = headerDirty ? 1 : 0;
    AIOWriteQueue::Ticket previous = 0;
    while (sector < sectors) {
        if (!mask.test(sector)) {
            ++sector;
            continue;
        }
        const uint32_t first = sector;
        while (sector < sectors && mask.test(sector)) ++sector;
        // With 8 sectors and bits 0, 2, 3 and 6 set, the runs 2..3 and 6 go out in that order,
        // each after the one before, then sector 0 after the last run.
        previous = writeRange(first * g.sectorSize, (sector - first) * g.sectorSize, previous);
    }
    // The header write is chained to the last data run; when there was no data run, previous is
    // still 0.
    if (headerDirty) writeRange(0, g.sectorSize, previous);
    mask.clear();
    _cache->pageFlushed(this, false);
}

PageType Page::type() const {
    char code[PageType::Length];
    _buffer.read(PageLayout::Type, code, PageType::Length);
    return PageType(code[0], code[1], code[2], code[3]);
}

uint32_t Page::previous() const {
    // The getters read the header through the buffer in the page byte order without taking the
    // mutex; a header-only page answers from its 128 bytes.
    return _buffer.getUInt32(PageLayout::Previous);
}
uint32_t Page::next() const {
    return _buffer.getUInt32(PageLayout::Next);
}
uint32_t Page::itemSize() const {
    return _buffer.getUInt32(PageLayout::ItemSize);
}
uint32_t Page::itemCount() const {
    return _buffer.getUInt32(PageLayout::ItemCount);
}
uint32_t Page::firstItemOffset() const {
    return _buffer.getUInt32(PageLayout::FirstItemOffset);
}
uint32_t Page::lastItemOffset() const {
    return _buffer.getUInt32(PageLayout::LastItemOffset);
}
uint64_t Page::firstItemID() const {
    return _buffer.getUInt64(PageLayout::FirstItemID);
}
uint64_t Page::lastItemID() const {
    return _buffer.getUInt64(PageLayout::LastItemID);
}
uint32_t Page::itemMask() const {
    return _buffer.getUInt32(PageLayout::ItemMask);
}
uint32_t Page::checksum() const {
    return _buffer.getUInt32(PageLayout::Checksum);
}
uint32_t Page::previousChecksum() const {
    return _buffer.getUInt32(PageLayout::PreviousChecksum);
}
uint32_t Page::nextChecksum() const {
    return _buffer.getUInt32(PageLayout::NextChecksum);
}
uint32_t Page::timeStamp() const {
    return _buffer.getUInt32(PageLayout::TimeStamp);
}
uint32_t Page::superChecksum() const {
    return _buffer.getUInt32(PageLayout::SuperChecksum);
}
uint32_t Page::auxiliary() const {
    return _buffer.getUInt32(PageLayout::Auxiliary);
}

void Page::putField(uint32_t offset, uint32_t value) {
    // Holds the mutex so that a reader on another thread copying the block never sees a
    // half-written field.
    MutexLock lock(_mutex);
    // The put goes through the buffer's write, which also marks the sector of the field dirty.
    _buffer.putUInt32(offset, value);
}

void Page::putField64(uint32_t offset, uint64_t value) {
    MutexLock lock(_mutex);
    // A 64-bit field is written under one lock, so readers never see its two halves from different
    // calls.
    _buffer.putUInt64(offset, value);
}

void Page::setType(const PageType& type) {
    MutexLock lock(_mutex);
    type.write(_buffer, PageLayout::Type);
}

void Page::setPrevious(uint32_t pageNumber) {
    putField(PageLayout::Previous, pageNumber);
}
void Page::setNext(uint32_t pageNumber) {
    putField(PageLayout::Next, pageNumber);
}
void Page::setItemSize(uint32_t size) {
    putField(PageLayout::ItemSize, size);
}
void Page::setItemCount(uint32_t count) {
    putField(PageLayout::ItemCount, count);
}
void Page::setFirstItemOffset(uint32_t offset) {
    putField(PageLayout::FirstItemOffset, offset);
}
void Page::setLastItemOffset(uint32_t offset) {
    putField(PageLayout::LastItemOffset, offset);
}
void Page::setFirstItemID(uint64_t id) {
    putField64(PageLayout::FirstItemID, id);
}
void Page::setLastItemID(uint64_t id) {
    putField64(PageLayout::LastItemID, id);
}
void Page::setItemMask(uint32_t mask) {
    putField(PageLayout::ItemMask, mask);
}
void Page::setChecksum(uint32_t checksum) {
    putField(PageLayout::Checksum, checksum);
}
void Page::setPreviousChecksum(uint32_t checksum) {
    putField(PageLayout::PreviousChecksum, checksum);
}
void Page::setNextChecksum(uint32_t checksum) {
    putField(PageLayout::NextChecksum, checksum);
}
void Page::setTimeStamp(uint32_t timeStamp) {
    putField(PageLayout::TimeStamp, timeStamp);
}
void Page::setSuperChecksum(uint32_t checksum) {
    putField(PageLayout::SuperChecksum, checksum);
}
void Page::setAuxiliary(uint32_t value) {
    putField(PageLayout::Auxiliary, value);
}

}  // namespace vorlan
