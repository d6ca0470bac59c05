#include "vorlan/tracks/PreEventTrack.h"

#include <vector>

#include "foundation/Exception.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/FreePageIntervalList.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/transaction/OverwriteTransaction.h"
#include "vorlan/transaction/PreEventCommitTransaction.h"

namespace vorlan {

bool PreEventTrack::isEmpty() {
    return Track::isEmpty() || storage() == nullptr || !storage()->trackRegistry().hasTrack(type());
}

uint32_t PreEventTrack::allocatePage() {
    if (!_spare.empty()) {
        const uint32_t number = _spare.front();
        _spare.pop_front();
        return number;
    }
    return Track::allocatePage();
}

Page* PreEventTrack::appendPage(IPageInitializer* initializer) {
    const Page* last = currentPage();
    const uint32_t lastNumber = last != nullptr ? last->pageNumber() : 0;
    const uint32_t lastChecksum = lastNumber != 0 ? last->checksum() : 0;
    Page* created = Track::appendPage(initializer);
    PreEventPage entry;
    entry.checksum = created->checksum();
    if (lastNumber != 0) {
        PreEventPage& before = _pages[lastNumber];
        before.next = created->pageNumber();
        before.nextChecksum = created->checksum();
        before.full = true;
        // Only the rest of a record's payload comes with an initializer.
        before.spilled = initializer != nullptr;
        entry.previous = lastNumber;
        entry.previousChecksum = lastChecksum;
    }
    _pages[created->pageNumber()] = entry;
    return created;
}

void PreEventTrack::write(PagePosition& out, IRecordable& record) {
    Track::write(out, record);
    auto found = _pages.find(out.pageNumber());
    if (found == _pages.end()) return;
    PreEventPage& entry = found->second;
    if (entry.firstID == 0) entry.firstID = record.mediaID();
    entry.lastID = record.mediaID();
    const Page* current = currentPage();
    if (current == nullptr) return;
    if (current->pageNumber() == out.pageNumber()) {
        entry.full = freeBytes() < MediaElement::HeaderSize;
    } else if (entry.spilled && entry.next == current->pageNumber()) {
        // The page the payload ran on into holds part of this record: it goes with it.
        _pages[current->pageNumber()].firstID = record.mediaID();
    }
}

void PreEventTrack::keep(const MediaElement& record, const PagePosition& at) {
    auto found = _pages.find(at.pageNumber());
    if (found == _pages.end()) return;
    PreEventPage& entry = found->second;
    entry.kept = true;
    if (!entry.full || entry.lastID != record.mediaID()) return;
    if (entry.spilled) {
        auto next = _pages.find(entry.next);
        if (next != _pages.end()) next->second.kept = true;
    }
    entry.complete = true;
}

void PreEventTrack::drop(const MediaElement& record, const PagePosition& at) {
    auto found = _pages.find(at.pageNumber());
    if (found == _pages.end()) return;
    PreEventPage& entry = found->second;
    // Only the page's last record settles the page: the records before it were decided earlier.
    if (!entry.full || entry.lastID != record.mediaID()) return;
    if (entry.kept) {
        entry.complete = true;
        return;
    }
    // The page holds the tail of the last record of a page that stays. Once that record went
    // too (kept, it would have made this page kept), the page before ends without it; until
    // then, or when it cannot be cut, this page stays so that the record remains whole.
    if (holdsTailOfStayingPage(entry, at.pageNumber()) && !cutSpilledRecordBefore(entry)) {
        entry.complete = true;
        return;
    }
    dropPage(at.pageNumber());
}

bool PreEventTrack::cutSpilledRecordBefore(const PreEventPage& entry) {
    auto previous = _pages.find(entry.previous);
    // Only a record whose fate is settled may go: one still undecided may yet be kept.
    if (previous == _pages.end() || !previous->second.complete) return false;
    Page* page = loadPageToOverwrite(entry.previous);
    if (page->checksum() != previous->second.checksum || !cutLastRecord(*page)) return false;
    page->flushDirty();
    previous->second.lastID = page->itemCount() != 0 ? page->lastItemID() : 0;
    previous->second.spilled = false;
    return true;
}

bool PreEventTrack::cutLastRecord(Page& page) {
    const uint32_t count = page.itemCount();
    if (count == 0) return false;
    // The records lie end to end from the first: the one before the last is found by walking.
    MediaElement record;
    uint32_t offset = page.firstItemOffset();
    uint32_t keptOffset = Page::IndexData;
    uint64_t keptID = 0;
    uint32_t keptMask = 0;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        if (!readAt(page, offset, record)) return false;
        keptOffset = offset;
        keptID = record.mediaID();
        keptMask |= record.mask().value();
        // Only the last record may run past the page: a header that says otherwise is damage.
        const uint64_t next = uint64_t{offset} + record.headerSize() + record.payloadSize();
        if (next >= page.buffer().limit()) return false;
        offset = static_cast<uint32_t>(next);
    }
    if (offset != page.lastItemOffset()) return false;
    trace("CUT PRE-EVENT RECORD AT %u:%u\n", page.pageNumber(), offset);
    MutexLock lock(page.mutex());
    page.setItemCount(count - 1);
    page.setLastItemOffset(keptOffset);
    page.setLastItemID(keptID);
    page.setItemMask(keptMask);
    if (count == 1) page.setFirstItemID(0);
    return true;
}

bool PreEventTrack::holdsTailOfStayingPage(const PreEventPage& entry, uint32_t pageNumber) const {
    auto previous = _pages.find(entry.previous);
    return previous != _pages.end() && previous->second.spilled && previous->second.next == pageNumber;
}

void PreEventTrack::dropPage(uint32_t pageNumber) {
    auto found = _pages.find(pageNumber);
    if (found == _pages.end()) return;
    Page* current = currentPage();
    if (current != nullptr && current->pageNumber() == pageNumber) {
        emptyCurrentPage(found->second);
        return;
    }
    const PreEventPage entry = found->second;
    // Only the page being written ends the chain; a page without a successor is left alone.
    if (entry.next == 0) return;
    trace("DROP PRE-EVENT PAGE %u\n", pageNumber);
    relink(entry.next, true, entry.previous, entry.previousChecksum);
    if (entry.previous != 0) {
        relink(entry.previous, false, entry.next, entry.nextChecksum);
    } else {
        // The chain starts at the successor now. Named on the device before the dropped page
        // is reused: the track list must never name a page that holds another page's stamp. The
        // commit names the page being written as the last too: it goes to the device first.
        flush();
        storage()->updateTrackFirst(type(), entry.next, entry.nextChecksum);
        storage()->superBlock().commit();
    }
    if (auto next = _pages.find(entry.next); next != _pages.end()) {
        next->second.previous = entry.previous;
        next->second.previousChecksum = entry.previousChecksum;
    }
    if (auto previous = _pages.find(entry.previous); previous != _pages.end()) {
        previous->second.next = entry.next;
        previous->second.nextChecksum = entry.nextChecksum;
        previous->second.spilled = false;
    }
    _pages.erase(found);
    _spare.push_back(pageNumber);
}

void PreEventTrack::emptyCurrentPage(PreEventPage& entry) {
    Page* page = currentPage();
    trace("DROP [CURRENT] PRE-EVENT PAGE %u\n", page->pageNumber());
    MutexLock lock(page->mutex());
    page->setNext(0);
    page->setNextChecksum(0);
    page->setItemCount(0);
    page->setItemMask(0);
    page->setLastItemOffset(Page::IndexData);
    page->setFirstItemID(0);
    page->setLastItemID(0);
    page->setAuxiliary(0);
    // The tail of the previous page's last record, if the page starts with one, stays: that
    // record must remain whole for as long as its page is in the chain.
    page->buffer().setPosition(page->firstItemOffset());
    entry.firstID = 0;
    entry.lastID = 0;
    entry.full = false;
    entry.complete = false;
}

void PreEventTrack::relink(uint32_t pageNumber, bool previousLink, uint32_t page, uint32_t checksum) {
    Page* current = currentPage();
    const bool isCurrent = current != nullptr && current->pageNumber() == pageNumber;
    Page* target = isCurrent ? current : loadPageToOverwrite(pageNumber);
    {
        MutexLock lock(target->mutex());
        if (previousLink) {
            target->setPrevious(page);
            target->setPreviousChecksum(checksum);
        } else {
            target->setNext(page);
            target->setNextChecksum(checksum);
        }
    }
    // The page being written carries its new link to the device with its next write.
    if (!isCurrent) target->flushDirty();
}

void PreEventTrack::commit(uint64_t before) {
    Page* current = currentPage();
    if (current == nullptr || current->pageNumber() == 0 || !isWritable()) return;
    std::vector<uint32_t> extract;
    bool any = false;
    for (auto& [number, entry] : _pages) {
        if (!entry.kept || entry.committed || entry.firstID == 0 || entry.firstID > before) continue;
        any = true;
        entry.committed = true;
        if (storage()->freePageAllocator().isFree(number)) extract.push_back(number);
    }
    if (!any) return;
    // The chain's first page, for a track list that does not know the chain yet: back from the
    // page being written through the pages the table links.
    uint32_t first = current->pageNumber();
    uint32_t firstChecksum = current->checksum();
    for (size_t steps = 0; steps <= _pages.size(); ++steps) {
        auto entry = _pages.find(first);
        if (entry == _pages.end() || entry->second.previous == 0) break;
        firstChecksum = entry->second.previousChecksum;
        first = entry->second.previous;
    }
    // The track list names the page being written as the chain's end: it is written too.
    PreEventCommitTransaction(*storage(), extract, current->pageNumber(), current->checksum(), first,
                              firstChecksum, current)
        .commit();
}

void PreEventTrack::overwrite(uint64_t before) {
    if (isEmpty()) return;
    Page* page = loadFirstPage();
    if (page == nullptr) return;
    // A chain that loops or leads into another track's pages is not walked on.
    if (_chain->start(*page) != ChainCursor::Outcome::Moved) THROW_VORLAN(VorlanError::PageLinkError);
    FreePageIntervalList freed(storage()->pageCount());
    while (page->lastItemID() < before) {
        // Pages written or linked since the track was opened are the recorder's to decide.
        if (_pages.contains(page->pageNumber()) || (page->next() != 0 && _pages.contains(page->next())))
            return;
        // Every page lies below the cut: the last one stays as the chain's only page.
        if (page->next() == 0) break;
        freed.add(page->pageNumber());
        // The next page may be the one being written: it is taken as it is, not loaded again.
        const ChainCursor::Link link = _chain->linkOf(*page, ChainCursor::Direction::Forward);
        page = loadPageToOverwrite(page->next());
        if (_chain->check(link, *page) != ChainCursor::Outcome::Moved)
            THROW_VORLAN(VorlanError::PageLinkError);
    }
    if (freed.empty()) return;
    if (_pages.contains(page->pageNumber()) || (page->previous() != 0 && _pages.contains(page->previous())))
        return;
    {
        MutexLock lock(page->mutex());
        page->setPrevious(0);
        page->setPreviousChecksum(Page::InvalidPageChecksum);
    }
    OverwriteTransaction(*storage(), freed, page, page != currentPage(), true).commit();
    storage()->updateTrackFirst(type(), page->pageNumber(), page->checksum());
}

void PreEventTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    Track::init(storage, writable, pageNumber);
    forget();
    Page* current = currentPage();
    if (pageNumber == 0 || current == nullptr) return;
    if (writable) {
        MediaElement last;
        current->buffer().setPosition(endOfLastRecord(*current, last));
    }
    if (writable) endChainAtListedLastPage(*current);
    PreEventPage entry;
    entry.checksum = current->checksum();
    entry.previous = current->previous();
    entry.previousChecksum = current->previousChecksum();
    if (current->itemCount() > 0) {
        entry.firstID = current->firstItemID();
        entry.lastID = current->lastItemID();
    }
    entry.full = freeBytes() < MediaElement::HeaderSize;
    // What the page held at open was decided in an earlier session, and the timeline may index
    // it: the page must never be dropped or emptied.
    if (current->itemCount() > 0 || current->firstItemOffset() > Page::IndexData) {
        entry.kept = true;
        entry.committed = true;
    }
    _pages[current->pageNumber()] = entry;
}

void PreEventTrack::endChainAtListedLastPage(Page& current) {
    // Pre-event pages are written without a super block: pages written since the last commit
    // may follow the listed last page. Their frames were never claimed and no later session can
    // decide them; they leave the chain, before any reader follows the link or an ID they hold
    // is handed out again. A record whose payload ran on into them goes too, and the next record
    // is written where it began.
    if (current.next() == 0 && current.nextChecksum() == Page::InvalidPageChecksum) return;
    trace("PRE-EVENT CHAIN ENDS AT PAGE %u (LINKED ON TO %u)\n", current.pageNumber(), current.next());
    if (current.itemCount() != 0) {
        MediaElement last;
        const uint32_t lastOffset = current.lastItemOffset();
        if (readAt(current, lastOffset, last) &&
            uint64_t{lastOffset} + last.headerSize() + last.payloadSize() > current.buffer().limit() &&
            cutLastRecord(current)) {
            current.buffer().setPosition(lastOffset);
        }
    }
    {
        MutexLock lock(current.mutex());
        current.setNext(0);
        current.setNextChecksum(Page::InvalidPageChecksum);
    }
    flush();
}

void PreEventTrack::flush() {
    Page* current = currentPage();
    if (current == nullptr || current->pageNumber() == 0 || !isWritable()) return;
    if (!current->buffer().mask().isAnySet()) return;
    storage()->flushPage(current);
}

bool PreEventTrack::close(bool) {
    bool result = true;
    try {
        flush();  // whatever the caller asks
    } catch (const Exception&) {
        result = false;
    }
    forget();
    return Track::close(false) && result;
}

void PreEventTrack::forget() {
    _pages.clear();
    _spare.clear();
}

std::optional<PreEventPage> PreEventTrack::page(uint32_t pageNumber) const {
    auto found = _pages.find(pageNumber);
    if (found == _pages.end()) return std::nullopt;
    return found->second;
}

}  // namespace vorlan
