// A chain of pages of one type holding records in increasing item-ID order. The track appends at
// the end of the chain (a new page when the current one is full; a variable-size record may
// spill its payload into the next page), reads forward and backward while detecting pages that
// were overwritten under the reader, cuts the chain at the back (truncateAfter) and at the front
// (truncateBefore, when the storage drops its oldest records), and writes its pages through the
// storage, which owns the track list, the free pages and the journal.
//
// A track owns three page buffers: two that alternate as the current page and the other page,
// and a third for pages at the front of the chain. Used by one writer thread; readers on other
// threads use their own buffers (the Page& variants, or TrackIterator). A page's mutex is held
// while the track writes into it.
#pragma once

#include <cstdint>
#include <memory>

#include "vorlan/pager/PagePosition.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {

class ChainCursor;
class FreePageIntervalList;
class IPageInitializer;
class IRecordable;
class Page;
class Storage;

class Track {
public:
    // Why a reader returned false.
    static constexpr int ReasonEnd = 1;          // no further record now
    static constexpr int ReasonOverwritten = 2;  // the page was overwritten or the position is gone

    Track();
    virtual ~Track();
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // Removes every record that overwrite removes.
    virtual void clear();
    // Removes the oldest records with IDs below `before`; nothing in the base.
    virtual void overwrite(uint64_t before);
    // Creates, links and returns a new last page (holding its mutex).
    virtual Page* appendPage(IPageInitializer* initializer);
    // A free page number from the storage; raises "Not enough space" when there is none.
    virtual uint32_t allocatePage();
    virtual void loadForRead(uint32_t pageNumber);
    virtual PageType type() const = 0;
    virtual uint32_t itemSize() const = 0;
    // Attaches the track to `storage` and, when `pageNumber` is not 0, to that page (its last
    // page, for writing).
    virtual void init(Storage* storage, bool writable, uint32_t pageNumber);
    // False when the flush failed.
    virtual bool close(bool flush);
    virtual void truncateAfter(uint64_t after, IRecordable& scratch);
    // Appends one record; `out` receives the position of its header.
    virtual void write(PagePosition& out, IRecordable& record);
    virtual void flush();
    virtual bool isOverflowable() const { return false; }
    virtual bool isEmpty();
    virtual bool current(IRecordable& into, int& reason);
    virtual bool read(Page& page, const PagePosition& at, IRecordable& into);
    virtual bool next(IRecordable& into, int& reason);
    virtual bool next(Page& page, PagePosition& at, IRecordable& into);
    virtual bool previous(IRecordable& into, int& reason);
    virtual bool previous(Page& page, PagePosition& at, IRecordable& into);
    virtual bool seek(const PagePosition& at);
    virtual bool seek(Page& page, const PagePosition& at);
    virtual bool seekFirst();
    virtual bool seekLast();
    // True when the current page still has room for the whole record.
    virtual bool hasSpaceFor(IRecordable& record);
    // How many new pages appending a record of these sizes would take: 0 when it fits in the
    // current page, 1 when it starts a page or spills into one, 2 when its header starts a page
    // that cannot take the payload as well. A track without a current page starts one.
    uint32_t pagesNeededFor(uint32_t headerSize, uint32_t payloadSize) const;
    // More records than the storage could hold of this track's item size: a walk over the chain
    // stops there, so that a damaged chain that loops cannot hold it forever. 0 without a storage.
    uint64_t recordBound() const;

    Page* loadPageToOverwrite(uint32_t pageNumber);
    void removeAfter(Page& page, uint64_t after, IRecordable& scratch);
    // False when nothing was to be removed.
    bool truncateBefore(uint64_t before, IRecordable& scratch);
    bool removeBefore(Page& page, uint64_t before, IRecordable& scratch);
    // The first page of the chain in the overwrite buffer, or null when the track has none.
    Page* loadFirstPage();

    // A page buffer bound to this track's storage, for callers that read with their own buffer.
    std::unique_ptr<Page> newPage() const;
    Storage* storage() const { return _storage; }
    Page* currentPage() const { return _current; }
    const PagePosition& cursor() const { return _cursor; }
    bool isWritable() const { return _writable; }

protected:
    // Free bytes of the current page: 0 when none is loaded.
    uint32_t freeBytes() const;
    Page& otherPage() const;
    Page& overwritePage() const { return *_pages[2]; }
    // Deletes the whole chain: its pages go back to the storage and the buffers are released.
    void deleteTrack(FreePageIntervalList& pages);
    // Reads the record at `offset` of `page`; false when the bytes do not hold one.
    bool readAt(Page& page, uint32_t offset, IRecordable& into);
    // `at` names a record of the page the buffer holds.
    bool isValidPosition(Page& page, const PagePosition& at) const;
    // The page buffer holds a private copy of a page a writer holds: it may have grown since.
    static bool isLive(const Page& page);
    void releaseAll();
    // Where the next record of a variable-size track goes in `page`: just past its last record's
    // header and payload (`scratch` reads it), or at its first record offset when it holds none.
    // A payload that ran on into a next page leaves the page full.
    uint32_t endOfLastRecord(Page& page, IRecordable& scratch);
    // Loads `pageNumber` into `page` for reading unless it holds it already; false on failure.
    bool ensureLoaded(Page& page, uint32_t pageNumber);

    Storage* _storage = nullptr;
    std::unique_ptr<Page> _pages[3];
    Page* _current = nullptr;
    PagePosition _cursor;
    bool _writable = false;
    // Checks every step of the track's own cursor from one page to the next; a seek starts anew.
    std::unique_ptr<ChainCursor> _chain;

private:
    enum class Direction { Forward, Backward };
    bool step(Page& page, PagePosition& at, IRecordable& into, Direction direction);
    bool stepCursor(IRecordable& into, int& reason, Direction direction);
};

}  // namespace vorlan
