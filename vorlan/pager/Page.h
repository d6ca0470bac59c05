// A window onto one page of a storage: its block of `pageSize` bytes, the header fields of
// the page layout read and written through a DirtyMaskingBuffer (in the storage's page byte order, each
// write marking the sectors it touches), and the transfers of that block to the device.
//
// A page gets its block in one of three ways:
// - load: the whole page through the PageCache, shared with other readers or, for a writer,
//   the writer's own; a reader of a page that has a writer gets a private copy (isCopied);
// - loadHeader: one device sector into a pool block of its own (isHeaderOnly); the buffer then
//   covers only the 128 header bytes;
// - create: a fresh pool block with an initialised header, registered in the cache with this
//   page as its writer.
// Every load and create first releases the block held before; a failed one leaves the page
// empty (pageNumber 0). The block is owned by the cache or the pool, never by the page.
//
// A Page object is used by one thread. Its mutex guards the block while readers on other threads
// copy it: the header setters take it, and code that writes into buffer() of a page loaded for
// writing must hold mutex() while it does. Never call load, create or release while holding it.
// A page loaded for reading may share its block with other readers: do not write into it.
#pragma once

#include <cstdint>

#include "vorlan/aio/AIOWriteQueue.h"
#include "vorlan/pager/DirtyMaskingBuffer.h"
#include "vorlan/pager/PageLayout.h"
#include "vorlan/pager/PageType.h"
#include "vorlan/thread/Mutex.h"

namespace vorlan {

class IPageInitializer;
class PageCache;
class SuperBlock;

class Page {
public:
    static constexpr uint32_t IndexData = PageLayout::IndexData;
    static constexpr uint32_t InvalidPageChecksum = PageLayout::InvalidPageChecksum;

    // Neither is owned; both must outlive the page. The super block must hold a loaded or
    // formatted geometry before the first load or create.
    Page(SuperBlock* superBlock, PageCache* cache);
    virtual ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Byte offset of record `index` (fixed-size records).
    virtual uint32_t offsetOf(uint32_t index);
    // Bytes in use: the header and the records.
    virtual uint32_t usedSize();

    // Makes page `pageNumber` a new, empty page of a chain (the header of the page layout with a fresh
    // random checksum), runs `initializer` (may be null) and registers the block in the cache
    // with this page as its writer. Nothing reaches the device until a flush.
    virtual void create(const PageType& type, uint32_t pageNumber, uint32_t itemSize, uint32_t previous,
                        uint32_t previousChecksum, IPageInitializer* initializer);
    // Gives the block back (to the pool when header-only, otherwise to the cache).
    virtual void release();
    // The whole page through the cache; as its writer unless `readOnly`. Returns the auxiliary
    // header word (offset 80).
    virtual uint32_t load(uint32_t pageNumber, bool readOnly);
    // The header sector only, through the read handle or the write handle. A page loaded
    // through the read handle is read-only. Returns the auxiliary header word.
    virtual uint32_t loadHeader(uint32_t pageNumber, bool useReadHandle);
    virtual uint32_t loadForRead(uint32_t pageNumber);
    virtual uint32_t loadForWrite(uint32_t pageNumber);
    // Slots 9 and 10 of the design are both this one operation.
    virtual uint32_t loadHeader(uint32_t pageNumber);

    // Writes the whole page, header and data, in one request. On a header-only page only the
    // header sector exists, so this writes that alone.
    virtual void flush();
    // Writes the runs of dirty sectors in ascending order, the header sector last within its run;
    // everything (flush) when every mask byte is full; nothing when nothing is dirty.
    virtual void flushDirty();
    // Writes the header sector.
    virtual void flushHeader();

    // Records of fixed size that fit into the data area: (pageSize - 128) / itemSize.
    uint32_t capacity() const;

    // Header fields, in the page byte order. The setters mark the sectors dirty.
    PageType type() const;
    uint32_t previous() const;
    uint32_t next() const;
    uint32_t itemSize() const;
    uint32_t itemCount() const;
    uint32_t firstItemOffset() const;
    uint32_t lastItemOffset() const;
    uint64_t firstItemID() const;
    uint64_t lastItemID() const;
    uint32_t itemMask() const;
    uint32_t checksum() const;
    uint32_t previousChecksum() const;
    uint32_t nextChecksum() const;
    uint32_t timeStamp() const;
    uint32_t superChecksum() const;
    uint32_t auxiliary() const;  // offset 80, handed back by the loaders

    void setType(const PageType& type);
    void setPrevious(uint32_t pageNumber);
    void setNext(uint32_t pageNumber);
    void setItemSize(uint32_t size);
    void setItemCount(uint32_t count);
    void setFirstItemOffset(uint32_t offset);
    void setLastItemOffset(uint32_t offset);
    void setFirstItemID(uint64_t id);
    void setLastItemID(uint64_t id);
    void setItemMask(uint32_t mask);
    void setChecksum(uint32_t checksum);
    void setPreviousChecksum(uint32_t checksum);
    void setNextChecksum(uint32_t checksum);
    void setTimeStamp(uint32_t timeStamp);
    void setSuperChecksum(uint32_t checksum);
    void setAuxiliary(uint32_t value);

    // The page's bytes: the whole page, or the 128 header bytes of a header-only page.
    DirtyMaskingBuffer& buffer() { return _buffer; }
    const DirtyMaskingBuffer& buffer() const { return _buffer; }
    uint32_t pageNumber() const { return _pageNumber; }
    bool isReadOnly() const { return _readOnly; }
    bool isHeaderOnly() const { return _headerOnly; }
    bool isCopied() const { return _copied; }
    Mutex& mutex() { return _mutex; }
    SuperBlock* superBlock() const { return _superBlock; }
    PageCache* cache() const { return _cache; }

private:
    struct Geometry {
        uint32_t pageSize;
        uint32_t sectorSize;
        uint32_t maskBytes;  // one bit per sector
    };
    // The page and sector sizes of the storage; raises VorlanException InvalidStorage when they
    // cannot describe pages (no super block loaded, sectors that do not divide the page).
    Geometry geometry() const;
    // Raises VorlanException PageLoadError unless 1 <= pageNumber <= pageCount.
    void checkPageNumber(uint32_t pageNumber) const;
    void attach(uint8_t* block, uint32_t pageNumber, uint32_t bufferSize, uint32_t maskBytes);
    void detach();
    void initialiseHeader(const PageType& type, uint32_t itemSize, uint32_t previous,
                          uint32_t previousChecksum);
    // Writes (or queues) [offset, offset + length) of the block after the write `after`.
    AIOWriteQueue::Ticket writeRange(uint32_t offset, uint32_t length, AIOWriteQueue::Ticket after);
    void putField(uint32_t offset, uint32_t value);
    void putField64(uint32_t offset, uint64_t value);

    uint32_t _pageNumber = 0;
    uint8_t* _block = nullptr;
    DirtyMaskingBuffer _buffer;
    SuperBlock* _superBlock;
    PageCache* _cache;
    Mutex _mutex;
    bool _readOnly = false;
    bool _headerOnly = false;
    bool _copied = false;
};

}  // namespace vorlan
