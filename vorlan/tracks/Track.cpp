/*
 * Holds one chain of pages of a single type: a writer appends records at its end, readers walk it,
 * and cuts shorten it at either end. Two page buffers take turns as the current page: the next
 * page is loaded into the other buffer and the track switches to it, while a separate overwrite
 * page serves the cuts. A writer's current page is the chain's last, its buffer position where the
 * next record goes. Cuts commit through transactions, then update the registry's first or last
 * page. init comes before any other call; close releases the buffers.
 */
#include "vorlan/tracks/Track.h"

#include <algorithm>

#include "foundation/FormatableBuffer.h"
#include "foundation/LogLevel.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/FreePageIntervalList.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/IRecordable.h"
#include "vorlan/records/OverflowRemainingWriter.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/transaction/OverwriteTransaction.h"
#include "vorlan/transaction/TrackDeletionTransaction.h"
#include "vorlan/transaction/TruncateAfterTransaction.h"

namespace vorlan {
namespace {

// Holds a page's mutex while the track writes into it; follows the track to a new page.
class PageLock {
public:
    PageLock() = default;
    ~PageLock() { unlock(); }
    PageLock(const PageLock&) = delete;
    PageLock& operator=(const PageLock&) = delete;

    // A page held before is unlocked first, so a PageLock holds at most one page mutex at a time.
    void lock(Page* page) {
        unlock();
        page->mutex().lock();
        _page = page;
    }
    // Takes over a page whose mutex the caller already holds.
    void adopt(Page* page) {
        // Used for the page appendPage returns, which comes back already locked.
        unlock();
        _page = page;
    }
    void unlock() {
        // The destructor calls this too, so an early return or a throw in write frees the page.
        if (_page != nullptr) _page->mutex().unlock();
        _page = nullptr;
    }

private:
    Page* _page = nullptr;
};

std::string typeText(const PageType& type) {
    // The type's printable form for logs and error texts, built in an 8-byte buffer.
    FormatableBuffer<8> text;
    type.toString(text);
    return text.text();
}

}  // namespace

Track::Track() = default;

Track::~Track() {
    releaseAll();
}

void Track::releaseAll() {
    for (auto& page : _pages) {
        // The null check covers a track destroyed before init created its buffers.
        if (page) page->release();
    }
}

std::unique_ptr<Page> Track::newPage() const {
    // Each buffer reads and writes through the storage's superblock and page cache.
    return std::make_unique<Page>(&_storage->superBlock(), &_storage->pageCache());
}

void Track::clear() {
    // Cuts every record below the highest ID; the base overwrite does nothing, so only a subclass
    // that overrides it is emptied.
    overwrite(UINT64_MAX);
}

void Track::overwrite(uint64_t) {}

uint32_t Track::allocatePage() {
    const uint32_t number = _storage->allocatePage(type());
    // 0 is the storage's answer when no page is free.
    if (number == 0) THROW_VORLAN(VorlanError::NotEnoughSpace);
    return number;
}

void Track::loadForRead(uint32_t pageNumber) {
    _current->load(pageNumber, true);
}

Page& Track::otherPage() const {
    // Whichever of the two buffers is not current; callers load the next page there and then point
    // _current at it.
    return _current == _pages[0].get() ? *_pages[1] : *_pages[0];
}

uint32_t Track::freeBytes() const {
    // No page yet gives 0, which makes the first write append one.
    if (_current == nullptr || _current->pageNumber() == 0) return 0;
    const DirtyMaskingBuffer& buffer = _current->buffer();
    return buffer.limit() - buffer.position();
}

void Track::init(Storage* storage, bool writable, uint32_t pageNumber) {
    releaseAll();
    // Buffers and chain cursor are made anew only for a new storage or the first init; a later
    // init on the same storage reuses them after release.
    if (_storage != storage || !_pages[0]) {
        _storage = storage;
        for (auto& page : _pages) page = newPage();
        _chain = std::make_unique<ChainCursor>(storage->superBlock(), type());
    }
    _chain->restart();
    _current = _pages[0].get();
    _writable = writable;
    _cursor = PagePosition();
    // Page number 0: the track has no page yet, and the first write creates one.
    if (pageNumber == 0) return;

    _current->load(pageNumber, !writable);
    // A last page of another type is released before init throws, so no buffer keeps it.
    if (_current->type() != type()) {
        const std::string found = typeText(_current->type());
        _current->release();
        THROW_VORLAN_DETAIL(VorlanError::PageLoadError,
                            FormatableBuffer<256>("track %s, page %u: the last page has the type '%s'",
                                                  typeText(type()).c_str(), pageNumber, found.c_str())
                                .text());
    }
    // A reader, or a writer on a page without records, keeps the position at the start of the data
    // area.
    uint32_t position = Page::IndexData;
    if (_current->itemCount() != 0 && writable) {
        // The next record goes after the last one: an offset from the disk that puts it outside
        // the page is damage to name, not a position to take.
        const uint64_t end = uint64_t{_current->lastItemOffset()} + itemSize();
        if (_current->lastItemOffset() < Page::IndexData || end > _current->buffer().limit()) {
            const uint32_t last = _current->lastItemOffset();
            const uint32_t count = _current->itemCount();
            _current->release();
            THROW_VORLAN_DETAIL(VorlanError::StorageCorrupted,
                                FormatableBuffer<256>("track %s, page %u: the header puts the last of its %u "
                                                      "records at offset %u, outside the page",
                                                      typeText(type()).c_str(), pageNumber, count, last)
                                    .text());
        }
        // Example: the last record at 4032 with 64-byte items puts the next one at 4096, accepted
        // only when the buffer limit is at least 4096.
        position = static_cast<uint32_t>(end);
    }
    _current->buffer().setPosition(position);

    FormatableBuffer<256> line("Track::init() %s page#=%u last_offset=%u", writable ? "WRITE" : "READ",
                               pageNumber, _current->lastItemOffset());
    line.append(" last_id=%llu", static_cast<unsigned long long>(_current->lastItemID()));
    line.append(" type=%s", typeText(type()).c_str());
    _storage->log(line.text(), LogLevel::Debug, true);
}

bool Track::close(bool flush) {
    if (_current == nullptr) return true;
    bool result = true;
    // A failed flush turns into false rather than an exception, so the buffers are still released
    // and the cursor reset.
    if (flush) {
        try {
            this->flush();
        } catch (const Exception&) {
            result = false;
        }
    }
    releaseAll();
    _current = nullptr;
    _cursor = PagePosition();
    return result;
}

void Track::flush() {
    // Only a writer flushes, and only when the dirty mask shows some change to the page.
    if (_current == nullptr || _current->pageNumber() == 0 || !_writable) return;
    if (!_current->buffer().mask().isAnySet()) return;
    _storage->flushPage(_current);
}

uint32_t Track::endOfLastRecord(Page& page, IRecordable& scratch) {
    if (page.itemCount() == 0) return page.firstItemOffset();  // after a spilled remainder
    if (!readAt(page, page.lastItemOffset(), scratch)) THROW_VORLAN(VorlanError::PageLoadError);
    // Example: a record at 4000 with a 32-byte header and a 200-byte payload would end at 4232;
    // with a limit of 4096 the result is 4096, the rest lying in the next page.
    const uint64_t end = uint64_t{page.lastItemOffset()} + scratch.headerSize() + scratch.payloadSize();
    return static_cast<uint32_t>(std::min<uint64_t>(end, page.buffer().limit()));
}

uint64_t Track::recordBound() const {
    if (_storage == nullptr) return 0;
    // An upper bound on the records the storage can hold: pages times items per page, plus one;
    // walks stop after it, so a looping chain cannot keep them going. Example: 1000 pages of 4096
    // bytes with 64-byte items give 64001.
    return uint64_t{_storage->pageCount()} * (_storage->pageSize() / itemSize()) + 1;
}

bool Track::isEmpty() {
    if (_current == nullptr || _current->pageNumber() == 0) return true;
    // A first page without records is empty; a page without records that still has a page before
    // it is not.
    return _current->itemCount() == 0 && _current->previous() == 0;
}

bool Track::hasSpaceFor(IRecordable& record) {
    // The whole record, header and payload, must fit in the current page.
    return freeBytes() >= static_cast<uint64_t>(record.payloadSize()) + record.headerSize();
}

uint32_t Track::pagesNeededFor(uint32_t headerSize, uint32_t payloadSize) const {
    // Examples with 100 bytes free: a 32-byte header and a 200-byte payload need one more page,
    // the payload going on there; with 10 bytes free they need one new page when all 232 bytes fit
    // its data area, else two.
    const uint64_t whole = uint64_t{headerSize} + payloadSize;
    const uint32_t free = freeBytes();
    if (free >= whole) return 0;
    // The header stays here and the rest of the payload goes on in one following page.
    if (free >= headerSize) return 1;
    // A new page for the header; the payload spills once more when the two overfill it.
    const uint32_t dataArea = _storage != nullptr ? _storage->pageSize() - Page::IndexData : 0;
    return whole <= dataArea ? 1 : 2;
}

// --- Appending ---

Page* Track::appendPage(IPageInitializer* initializer) {
    // The new page is built in the other buffer and linked back to the last page before the last
    // page is linked forward, since the forward link carries the new page's checksum. The last
    // page is flushed with its link, then released, so its buffer becomes the other one for the
    // next append. The registry's last page moves on, and the new page is returned current and
    // locked.
    const uint32_t number = allocatePage();
    Page& created = otherPage();
    Page* last = _current != nullptr && _current->pageNumber() != 0 ? _current : nullptr;
    if (last != nullptr) {
        created.create(type(), number, itemSize(), last->pageNumber(), last->checksum(), initializer);
        {
            MutexLock lock(last->mutex());
            last->setNext(number);
            last->setNextChecksum(created.checksum());
        }
        _storage->flushPage(last);
        // Should create have set another back link, it is set again to the last page and its
        // checksum.
        if (created.previous() != last->pageNumber()) {
            trace("result(%d) previous(%d) change %d\n", static_cast<int>(number),
                  static_cast<int>(created.previous()), static_cast<int>(last->pageNumber()));
            created.setPrevious(last->pageNumber());
            created.setPreviousChecksum(last->checksum());
        }
        // A second copy of the last page held in the overwrite page is released, so no copy
        // without the new link stays loaded.
        if (&overwritePage() != last && overwritePage().pageNumber() == last->pageNumber())
            overwritePage().release();
        last->release();
    } else {
        // The chain's first page: no back link, and 0 for its checksum.
        created.create(type(), number, itemSize(), 0, 0, initializer);
    }
    _storage->updateTrackLast(type(), number, created.checksum());
    _current = &created;
    created.mutex().lock();
    return &created;
}

void Track::write(PagePosition& out, IRecordable& record) {
    out = PagePosition();
    if (!_writable || _storage == nullptr || _current == nullptr) THROW_VORLAN(VorlanError::WriteError);
    // A spilled payload continues in one following page only: a record that could not fit there
    // even with its header alone in the page before is refused before anything is written.
    const uint32_t dataArea = _storage->pageSize() - Page::IndexData;
    // A header or payload larger than a page's data area could not fit even in a page of its own,
    // so it is refused before any page is touched.
    if (record.headerSize() > dataArea || record.payloadSize() > dataArea)
        THROW_VORLAN(VorlanError::WriteError);

    // Asked before any page is locked: the storage's mutex is always taken before a page's.
    const uint32_t timeStamp = _storage->timeStamp();
    PageLock lock;
    Page* page = _current;
    // Page number 0 means no page yet and nothing to lock; freeBytes then gives 0, so a page is
    // appended.
    if (page->pageNumber() != 0) lock.lock(page);
    // Only the header must fit here; the payload may go on in the next page.
    if (freeBytes() < record.headerSize()) {
        // This page is unlocked first because appendPage takes its mutex itself to link it
        // forward.
        lock.unlock();
        page = appendPage(nullptr);
        lock.adopt(page);
    }

    DirtyMaskingBuffer& buffer = page->buffer();
    // The record's position is where the buffer stands before the header is encoded.
    out.set(page->pageNumber(), buffer.position());
    // What the header said before this record, to take the record back should its spill fail.
    const uint32_t previousCount = page->itemCount();
    const uint32_t previousLastOffset = page->lastItemOffset();
    const uint64_t previousFirstID = page->firstItemID();
    const uint32_t previousFirstOffset = page->firstItemOffset();
    const uint64_t previousLastID = page->lastItemID();
    const uint32_t previousMask = page->itemMask();
    // After encoding, freeBytes counts the room behind the header, which the payload split below
    // relies on.
    record.encode(buffer);
    if (page->itemCount() == 0) {
        // The header says where the records begin; a page emptied by a cut may still name an
        // offset its records no longer start at.
        page->setFirstItemOffset(out.offset());
        page->setFirstItemID(record.mediaID());
        page->setTimeStamp(timeStamp);
    }
    page->setItemCount(page->itemCount() + 1);
    page->setLastItemOffset(out.offset());
    page->setLastItemID(record.mediaID());
    if (record.hasMask()) page->setItemMask(page->itemMask() | record.mask().value());

    const uint32_t payload = record.payloadSize();
    if (payload == 0) return;
    // Example: 100 bytes of room and a payload of 300 put 100 bytes here and hand the other 200 to
    // the writer that fills the start of the next page.
    const uint32_t room = freeBytes();
    if (room >= payload) {
        record.writePayload(buffer, 0, payload);
        return;
    }
    if (room > 0) record.writePayload(buffer, 0, room);
    // The page lock goes before appendPage, which locks this page to link it forward.
    lock.unlock();
    OverflowRemainingWriter rest(record, room, payload - room);
    Page* spilled = nullptr;
    try {
        spilled = appendPage(&rest);
    } catch (...) {
        // No page for the rest: the record must not stay in the chain with half its payload.
        if (_current == page && page->pageNumber() == out.pageNumber()) {
            MutexLock undo(page->mutex());
            page->setItemCount(previousCount);
            page->setLastItemOffset(previousLastOffset);
            page->setFirstItemID(previousFirstID);
            page->setFirstItemOffset(previousFirstOffset);
            page->setLastItemID(previousLastID);
            page->setItemMask(previousMask);
            page->buffer().setPosition(out.offset());
        }
        throw;
    }
    lock.adopt(spilled);
    // out names the page the spill page links back to, as the page that holds the header.
    if (spilled->previous() != out.pageNumber()) out.set(spilled->previous(), out.offset());
}

// --- Reading ---

bool Track::isLive(const Page& page) {
    // Only a page for which isCopied holds is loaded again to look for records appended since.
    return page.isCopied();
}

bool Track::isValidPosition(Page& page, const PagePosition& at) const {
    // The offset must lie between the first and last record of that very page; it is not checked
    // against the record size.
    return page.pageNumber() != 0 && page.pageNumber() == at.pageNumber() && page.itemCount() > 0 &&
           page.firstItemOffset() <= at.offset() && at.offset() <= page.lastItemOffset();
}

bool Track::readAt(Page& page, uint32_t offset, IRecordable& into) {
    try {
        into.read(page.buffer(), offset);
        return true;
    } catch (const Exception&) {
        // Header fields that point outside the page: not a record.
        return false;
    }
}

bool Track::ensureLoaded(Page& page, uint32_t pageNumber) {
    // A buffer already holding the page is used as it is, without a reload; page 0 is never taken
    // as already loaded.
    if (page.pageNumber() == pageNumber && pageNumber != 0) return true;
    try {
        page.load(pageNumber, true);
        return true;
    } catch (const Exception&) {
        page.release();
        return false;
    }
}

// Moves at and into one record on the caller's buffer: within the page by itemSize, across a page
// edge through a fresh chain cursor, and at the forward end of a reloadable page by loading it
// again. On false, at is unchanged, though the buffer may hold another page.
bool Track::step(Page& page, PagePosition& at, IRecordable& into, Direction direction) {
    const bool forward = direction == Direction::Forward;
    if (!ensureLoaded(page, at.pageNumber())) return false;
    if (page.type() != type() || !isValidPosition(page, at)) return false;

    const uint32_t edge = forward ? page.lastItemOffset() : page.firstItemOffset();
    if (at.offset() != edge) {
        const uint32_t offset = forward ? at.offset() + itemSize() : at.offset() - itemSize();
        if (!readAt(page, offset, into)) return false;
        at.set(at.pageNumber(), offset);
        return true;
    }
    uint32_t neighbour = forward ? page.next() : page.previous();
    if (neighbour == 0) {
        // The end of the chain, unless a writer may have appended since our copy was taken.
        if (!forward || !isLive(page)) return false;
        const PageType pageType = page.type();
        const uint32_t checksum = page.checksum();
        try {
            page.load(at.pageNumber(), true);
        } catch (const Exception&) {
            page.release();
            return false;
        }
        // The reload must show the same type and checksum to count as the same page; records past
        // at are then read by stepping again, else a next page that has appeared is followed.
        if (page.type() != pageType || page.checksum() != checksum) return false;
        if (page.lastItemOffset() > at.offset()) return step(page, at, into, direction);
        neighbour = page.next();
        if (neighbour == 0) return false;
    }
    if (_storage == nullptr) return false;
    // A page that holds only the tail of a frame nearly a page big has no record of its own: the
    // walk goes on through it to the page after, and the cursor compares the IDs across it.
    ChainCursor cursor(_storage->superBlock(), type());
    const ChainCursor::Direction way =
        forward ? ChainCursor::Direction::Forward : ChainCursor::Direction::Backward;
    for (;;) {
        // Pages without records are passed over; a step that is not a move ends the walk, and any
        // outcome but the chain's end is traced as overwritten.
        const ChainCursor::Outcome outcome = cursor.step(page, page, way, ChainCursor::Load::Whole, true);
        if (outcome != ChainCursor::Outcome::Moved) {
            if (outcome != ChainCursor::Outcome::End)
                trace(forward ? "Track::next() FAILED. OVERWRITTEN\n"
                              : "Track::previous() FAILED. OVERWRITTEN\n");
            return false;
        }
        if (page.itemCount() != 0) break;
    }
    neighbour = page.pageNumber();
    const PagePosition target(neighbour, forward ? page.firstItemOffset() : page.lastItemOffset());
    if (!readAt(page, target.offset(), into)) return false;
    at = target;
    return true;
}

bool Track::next(Page& page, PagePosition& at, IRecordable& into) {
    return step(page, at, into, Direction::Forward);
}

bool Track::previous(Page& page, PagePosition& at, IRecordable& into) {
    return step(page, at, into, Direction::Backward);
}

// The same walk for the track's own cursor on _current, reason telling end from overwritten on
// false; a page reached across an edge is loaded into the other buffer and made current.
bool Track::stepCursor(IRecordable& into, int& reason, Direction direction) {
    const bool forward = direction == Direction::Forward;
    if (_current == nullptr || _current->pageNumber() == 0) {
        reason = ReasonEnd;
        return false;
    }
    Page& page = *_current;
    // A cursor that no longer points into the current page's records, as after a cut or before any
    // seek, is reported as overwritten.
    if (!isValidPosition(page, _cursor)) {
        reason = ReasonOverwritten;
        return false;
    }
    const uint32_t edge = forward ? page.lastItemOffset() : page.firstItemOffset();
    if (_cursor.offset() != edge) {
        const uint32_t offset = forward ? _cursor.offset() + itemSize() : _cursor.offset() - itemSize();
        if (!readAt(page, offset, into)) {
            reason = ReasonOverwritten;
            return false;
        }
        _cursor.set(_cursor.pageNumber(), offset);
        return true;
    }

    Page& other = otherPage();
    uint32_t neighbour = forward ? page.next() : page.previous();
    if (_writable) {
        // The writer's current page is the last: nothing follows it, and the cursor stays on it.
        reason = ReasonEnd;
        return false;
    }
    if (neighbour == 0) {
        if (!forward || !isLive(page)) {
            reason = ReasonEnd;
            return false;
        }
        try {
            // The same page is loaded into the other buffer and checked for type and checksum;
            // only then does it replace the current one.
            other.load(page.pageNumber(), true);
        } catch (const Exception&) {
            other.release();
            reason = ReasonOverwritten;
            return false;
        }
        if (other.type() != page.type() || other.checksum() != page.checksum()) {
            trace("Track::next() FAILED 1. OVERWRITTEN\n");
            other.release();
            reason = ReasonOverwritten;
            return false;
        }
        _current = &other;
        page.release();
        // Nothing new since the last look: the end for now (no further reload until asked again).
        if (other.lastItemOffset() <= _cursor.offset() && other.next() == 0) {
            reason = ReasonEnd;
            return false;
        }
        // Newer records, or a next page, are then reached by stepping again from the same cursor.
        return stepCursor(into, reason, direction);
    }

    const ChainCursor::Direction way =
        forward ? ChainCursor::Direction::Forward : ChainCursor::Direction::Backward;
    // The chain cursor checks the link between the page and its neighbour; on failure the cursor
    // stays where it was.
    if (_chain->step(page, other, way, ChainCursor::Load::Whole, true) != ChainCursor::Outcome::Moved) {
        trace(forward ? "Track::next() FAILED 2. OVERWRITTEN\n" : "Track::previous() FAILED. OVERWRITTEN\n");
        other.release();
        reason = ReasonOverwritten;
        return false;
    }
    if (other.itemCount() == 0) {
        // Nothing to read there yet (a writer may be about to fill it): the cursor stays, and so
        // does the walk, however often a reader beside the writer asks again.
        other.release();
        // The chain cursor starts again from the page the cursor stays on.
        _chain->start(page);
        reason = ReasonEnd;
        return false;
    }
    const uint32_t offset = forward ? other.firstItemOffset() : other.lastItemOffset();
    if (!readAt(other, offset, into)) {
        other.release();
        reason = ReasonOverwritten;
        return false;
    }
    // The old current page is not released here; it stays in its buffer until that buffer is
    // loaded again.
    _current = &other;
    _cursor.set(neighbour, offset);
    return true;
}

bool Track::next(IRecordable& into, int& reason) {
    return stepCursor(into, reason, Direction::Forward);
}

bool Track::previous(IRecordable& into, int& reason) {
    return stepCursor(into, reason, Direction::Backward);
}

bool Track::current(IRecordable& into, int& reason) {
    // Reads again the record the cursor is on; reason is set only on failure.
    if (_current == nullptr || !isValidPosition(*_current, _cursor) ||
        !readAt(*_current, _cursor.offset(), into)) {
        reason = ReasonOverwritten;
        return false;
    }
    return true;
}

bool Track::seek(const PagePosition& at) {
    if (_current == nullptr) return false;
    // A writer's current page is where its next record goes: its cursor does not leave it (read
    // other pages with a page buffer of your own or a TrackIterator).
    if (_writable && _current->pageNumber() != at.pageNumber()) return false;
    Page& other = otherPage();
    if (_current->pageNumber() != 0 && at.pageNumber() == _current->pageNumber()) {
        // On the same page a position before the first record fails; one past the last is reached
        // only by reloading a page for which isCopied holds, which must keep its type and checksum
        // and now hold a record there.
        if (at.offset() < _current->firstItemOffset()) return false;
        if (at.offset() > _current->lastItemOffset()) {
            if (!isLive(*_current)) return false;
            const PageType pageType = _current->type();
            const uint32_t checksum = _current->checksum();
            bool reloaded = true;
            try {
                other.load(at.pageNumber(), true);
            } catch (const Exception&) {
                reloaded = false;
            }
            if (!reloaded || other.type() != pageType || other.checksum() != checksum ||
                !isValidPosition(other, at)) {
                trace("Track::seek() RELOAD FAILED\n");
                other.release();
                return false;
            }
            _current->release();
            _current = &other;
        }
    } else {
        bool loaded = true;
        try {
            // Another page is loaded into the other buffer and must be of the track's type and
            // hold a record at that offset.
            other.load(at.pageNumber(), true);
        } catch (const Exception&) {
            loaded = false;
        }
        if (!loaded || other.type() != type() || !isValidPosition(other, at)) {
            trace("Track::seek() FAILED. cur(%d), type(%s vs. %s), pos(%d, %d) temp(%d, %d, %d, %d)\n",
                  static_cast<int>(_current->pageNumber()),
                  typeText(loaded ? other.type() : PageType()).c_str(), typeText(type()).c_str(),
                  static_cast<int>(at.pageNumber()), static_cast<int>(at.offset()),
                  static_cast<int>(loaded ? other.pageNumber() : 0),
                  static_cast<int>(loaded ? other.itemCount() : 0),
                  static_cast<int>(loaded ? other.firstItemOffset() : 0),
                  static_cast<int>(loaded ? other.lastItemOffset() : 0));
            other.release();
            return false;
        }
        _current->release();
        _current = &other;
    }
    // The cursor is set without reading the record, and the chain cursor restarts as after init.
    _cursor = at;
    _chain->restart();
    return true;
}

bool Track::seek(Page& page, const PagePosition& at) {
    // Checks a position on the caller's buffer and sets the buffer there, so a read without an
    // offset starts at the record.
    if (!ensureLoaded(page, at.pageNumber()) || page.type() != type()) {
        trace("Track::seek() FAILED. INVALID TYPE\n");
        return false;
    }
    if (!isValidPosition(page, at)) {
        trace("Track::seek() FAILED. INVALID POSITION\n");
        return false;
    }
    page.buffer().setPosition(at.offset());
    return true;
}

bool Track::read(Page& page, const PagePosition& at, IRecordable& into) {
    // False for a bad position and for a read that throws.
    if (!seek(page, at)) return false;
    try {
        into.read(page.buffer());
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool Track::seekFirst() {
    if (_current == nullptr || _current->pageNumber() == 0) return false;
    // The first record of the current page, not of the track's first page; a track without a page
    // fails.
    return seek(PagePosition(_current->pageNumber(), _current->firstItemOffset()));
}

bool Track::seekLast() {
    if (_current == nullptr || _current->pageNumber() == 0) return false;
    return seek(PagePosition(_current->pageNumber(), _current->lastItemOffset()));
}

// --- Cutting ---

Page* Track::loadPageToOverwrite(uint32_t pageNumber) {
    // The current page is used in place and the overwrite page emptied, so the page is not held in
    // two buffers; any other page is loaded into the overwrite page unless already there, with the
    // flag init uses for its last page.
    const bool isCurrent = _current != nullptr && _current->pageNumber() == pageNumber && pageNumber != 0;
    trace("Track::loadPageToOverwrite(): PAGE #%u %s\n", pageNumber, isCurrent ? "(CURRENT)" : "");
    if (isCurrent) {
        overwritePage().release();
        return _current;
    }
    if (overwritePage().pageNumber() != pageNumber) {
        overwritePage().release();
        overwritePage().load(pageNumber, !_writable);
    }
    return &overwritePage();
}

Page* Track::loadFirstPage() {
    const std::optional<TrackListItem> item = _storage->trackRegistry().find(type());
    // nullptr when the registry has no entry for the type.
    if (!item) return nullptr;
    return loadPageToOverwrite(item->firstPage());
}

void Track::deleteTrack(FreePageIntervalList& pages) {
    // Buffers and cursor are dropped before the transaction frees the track's pages.
    releaseAll();
    _cursor = PagePosition();
    TrackDeletionTransaction(*_storage, pages, type()).commit();
}

void Track::removeAfter(Page& page, uint64_t after, IRecordable& scratch) {
    // Cuts the page back to its records with IDs up to after and makes it the chain's end, with no
    // next page and the buffer and cursor set where the next record goes.
    MutexLock lock(page.mutex());
    page.setNext(0);
    page.setNextChecksum(Page::InvalidPageChecksum);
    if (after >= page.lastItemID()) {
        trace("Track::removeAfter : no need to remove after : last item = %llu\n",
              static_cast<unsigned long long>(page.lastItemID()));
        // Nothing on the page goes: the position is set one item size past the last record.
        const PagePosition end(page.pageNumber(), page.lastItemOffset() + itemSize());
        page.buffer().setPosition(end.offset());
        _cursor = end;
        return;
    }
    trace("Track::removeAfter : lastItemID = %llu, after = %llu\n",
          static_cast<unsigned long long>(page.lastItemID()), static_cast<unsigned long long>(after));
    uint32_t count = 0;
    uint32_t mask = 0;
    uint64_t lastKeptID = 0;
    uint32_t lastKeptOffset = Page::IndexData;
    uint64_t lastKeptEnd = page.firstItemOffset();  // after a spilled remainder, when no record stays
    // Each record is stepped over by its own size: media records differ in length.
    for (uint64_t offset = page.firstItemOffset(); page.itemCount() > 0 && offset <= page.lastItemOffset();) {
        if (!readAt(page, static_cast<uint32_t>(offset), scratch) || scratch.mediaID() > after) break;
        ++count;
        if (scratch.hasMask()) mask |= scratch.mask().value();
        lastKeptID = scratch.mediaID();
        lastKeptOffset = static_cast<uint32_t>(offset);
        // A size of 0 is stepped as 1 so the loop moves on. Example: IDs 10, 11 and 12 at 64, 128
        // and 192, each 64 bytes, and after 11: two kept, last offset 128, the next record going
        // at 192.
        const uint32_t size = std::max(scratch.size(), 1u);
        lastKeptEnd = std::min<uint64_t>(offset + size, page.buffer().limit());
        offset += size;
    }
    const uint32_t previousLast = page.lastItemOffset();
    // With no record kept, count, mask and last ID drop to 0 and the last offset to the start of
    // the data area, while the first ID and offset stay.
    page.setItemCount(count);
    page.setItemMask(mask);
    page.setLastItemID(lastKeptID);
    page.setLastItemOffset(lastKeptOffset);
    const PagePosition end(page.pageNumber(), static_cast<uint32_t>(lastKeptEnd));
    page.buffer().setPosition(end.offset());
    _cursor = end;
    trace("Track::removeAfter : page %s %u updated : id(%llu), last = %u -> %u\n", typeText(type()).c_str(),
          page.pageNumber(), static_cast<unsigned long long>(lastKeptID), previousLast, lastKeptOffset);
}

void Track::truncateAfter(uint64_t after, IRecordable& scratch) {
    // Walks back from the last page, freeing each page whose first ID is above after; reaching the
    // first page this way deletes the whole track. Example: pages with first IDs 1, 51 and 101 and
    // after 75: the third page is freed and the second cut after 75, committed with the freed
    // pages and named the last page in the registry.
    if (isEmpty()) return;
    FreePageIntervalList freed(_storage->pageCount());
    _chain->start(*_current);
    while (_current->firstItemID() > after) {
        trace("Track::truncateAfter : free %u (deleted)\n", _current->pageNumber());
        freed.add(_current->pageNumber());
        const uint32_t previous = _current->previous();
        if (previous == 0) {
            deleteTrack(freed);
            return;
        }
        // A chain that loops or leads into another track's pages is not walked on.
        Page& other = otherPage();
        // A copy of the previous page in the overwrite page is dropped before the chain step loads
        // it into the other buffer.
        if (overwritePage().pageNumber() == previous) overwritePage().release();
        if (_chain->step(*_current, other, ChainCursor::Direction::Backward, ChainCursor::Load::Whole,
                         false) != ChainCursor::Outcome::Moved) {
            other.release();
            THROW_VORLAN(VorlanError::PageLinkError);
        }
        _current->release();
        _current = &other;
    }
    removeAfter(*_current, after, scratch);
    TruncateAfterTransaction(*_storage, freed, _current).commit();
    _storage->updateTrackLast(type(), _current->pageNumber(), _current->checksum());
}

bool Track::removeBefore(Page& page, uint64_t before, IRecordable& scratch) {
    // Records are stepped over by itemSize here, unlike in removeAfter. False means nothing to do:
    // no record below before, and the page already first. Otherwise the back link is cut, the
    // first ID and offset move to the first record kept, and the count drops by those passed; when
    // every record lies below before, the first ID and offset stay and the count falls to 0.
    uint32_t passed = 0;
    uint32_t offset = page.firstItemOffset();
    bool found = false;
    for (; page.itemCount() > 0 && offset <= page.lastItemOffset(); offset += itemSize()) {
        if (!readAt(page, offset, scratch)) break;
        if (scratch.mediaID() >= before) {
            found = true;
            break;
        }
        ++passed;
    }
    if (passed == 0 && page.previous() == 0) return false;
    MutexLock lock(page.mutex());
    page.setPrevious(0);
    page.setPreviousChecksum(Page::InvalidPageChecksum);
    if (passed > 0) {
        if (found) {
            page.setFirstItemID(scratch.mediaID());
            page.setFirstItemOffset(offset);
        }
        page.setItemCount(page.itemCount() >= passed ? page.itemCount() - passed : 0);
    }
    return true;
}

bool Track::truncateBefore(uint64_t before, IRecordable& scratch) {
    // False when the track is empty or its first ID is already at or above before. Example: a
    // first page with IDs 1 to 50, the next with 51 to 100, and before 75: the first is freed and
    // the second trimmed to start at 75 and named the registry's first page.
    if (isEmpty()) return false;
    Page* page = loadFirstPage();
    if (page == nullptr || page->firstItemID() >= before) return false;

    // A chain that loops or leads into another track's pages is not walked on.
    if (_chain->start(*page) != ChainCursor::Outcome::Moved) THROW_VORLAN(VorlanError::PageLinkError);
    FreePageIntervalList freed(_storage->pageCount());
    for (;;) {
        // The page holding before or later is trimmed and written, except the current page, which
        // the transaction is told not to write.
        if (page->lastItemID() >= before) {
            removeBefore(*page, before, scratch);
            const bool writePage = page != _current;
            OverwriteTransaction(*_storage, freed, page, writePage, true).commit();
            _storage->updateTrackFirst(type(), page->pageNumber(), page->checksum());
            return true;
        }
        // A page wholly below before is freed; a chain that ends here takes the whole track with
        // it.
        freed.add(page->pageNumber());
        const uint32_t next = page->next();
        if (next == 0) {
            deleteTrack(freed);
            return true;
        }
        // The next page may be the one the track writes: it is taken as it is, not loaded again.
        const ChainCursor::Link link = _chain->linkOf(*page, ChainCursor::Direction::Forward);
        page = loadPageToOverwrite(next);
        if (_chain->check(link, *page) != ChainCursor::Outcome::Moved)
            THROW_VORLAN(VorlanError::PageLinkError);
    }
}

}  // namespace vorlan
