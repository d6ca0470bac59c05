/*
 * Walks one chain of pages from the first page the track list names, one page per call to next. It
 * stops at the first fault it finds, recording a StorageFault that names the page and what is
 * wrong. ChainCursor loads each page and checks the links; the walker turns each cursor outcome
 * into a fault text. It adds its own checks against the track list's ends: the first page must
 * link back to nothing, and the chain must end exactly at the listed last page, though a pre-event
 * chain may run past it. Once finished or failed, next keeps returning false.
 */
#include "vorlan/util/ChainWalker.h"

#include "foundation/FormatableBuffer.h"
#include "vorlan/Storage.h"

namespace vorlan {

ChainWalker::ChainWalker(Storage& storage, const TrackListItem& item, Load load)
    : _storage(storage),
      _item(item),
      _load(load),
      _page(&storage.superBlock(), &storage.pageCache()),
      _cursor(storage.superBlock(), item.type()) {
    _cursor.rememberPages();
    // A page beyond the end of the file would read as zeros: saying that it is missing is more
    // use than saying that it has no type.
    _cursor.setDeviceEnd(storage.deviceSize());
}

// Records the fault, ends the walk and lets go of the loaded page, then returns false so callers
// can return its result directly. Page 0 is used when the fault lies in the track list rather than
// on a page.
bool ChainWalker::fail(uint32_t page, std::string what) {
    _fault = StorageFault{_item.type(), page, std::move(what)};
    _finished = true;
    _page.release();
    return false;
}

bool ChainWalker::next() {
    if (_finished) return false;
    // Header stays Header; every other value of the walker's Load becomes Whole.
    const ChainCursor::Load load =
        _load == Load::Header ? ChainCursor::Load::Header : ChainCursor::Load::Whole;
    ChainCursor::Outcome outcome;
    // The first call enters the track list's first page with its listed stamp; later calls follow
    // the loaded page's next link.
    if (_pagesWalked == 0) {
        outcome = _cursor.enter(_page, _item.firstPage(), _item.firstPageChecksum(), load, true);
    } else {
        // A next link of 0 ends the chain normally; _endsAtListedLast ends a pre-event chain at
        // its listed last page even though that page links on.
        if (_page.next() == 0 || _endsAtListedLast) {
            // Entering this page found it to be the last one the track list names.
            _finished = true;
            return false;
        }
        // The same page object is passed as source and destination, so after the step _page holds
        // the page that was linked to.
        outcome = _cursor.step(_page, _page, ChainCursor::Direction::Forward, load, true);
    }
    // Any outcome but Moved ends the walk; failStep turns it into a fault.
    if (outcome != ChainCursor::Outcome::Moved) return failStep(outcome);
    // Only the first page is checked for an empty back link: previous page 0 and the checksum
    // Page::InvalidPageChecksum.
    if (_pagesWalked == 0 &&
        (_page.previous() != 0 || _page.previousChecksum() != Page::InvalidPageChecksum)) {
        return fail(_page.pageNumber(),
                    FormatableBuffer<256>("is the first page but links back to page %u (stamp 0x%08X)",
                                          _page.previous(), _page.previousChecksum())
                        .text());
    }
    if (!checkTrackListEnds()) return false;
    // Counts pages that passed every check; it is 0 only until the first page has passed.
    ++_pagesWalked;
    return true;
}

bool ChainWalker::failStep(ChainCursor::Outcome outcome) {
    // The cursor's last link holds the page it came from and the page it tried to reach, along
    // with the stamps and the item boundary that the fault texts quote.
    const ChainCursor::Link& link = _cursor.lastLink();
    const bool first = _pagesWalked == 0;
    const uint32_t number = link.to;
    const uint32_t pageCount = _storage.superBlock().pageCount();
    switch (outcome) {
        case ChainCursor::Outcome::OutsideStorage:
            // For the first page the link comes from the track list, so the fault is put on page
            // 0.
            if (first) {
                return fail(
                    0, FormatableBuffer<256>(
                           "the track list names page %u as the first, outside the storage's pages 1..%u",
                           number, pageCount)
                           .text());
            }
            return fail(link.from,
                        FormatableBuffer<256>("links on to page %u, outside the storage's pages 1..%u",
                                              number, pageCount)
                            .text());
        // With pages 4, then 9, then back to 4, the fault is put on page 9, which holds the link
        // into the part already walked.
        case ChainCursor::Outcome::Loop:
            return fail(link.from, FormatableBuffer<256>(
                                       "links on to page %u, which the chain passed already: the links "
                                       "run in a loop",
                                       number)
                                       .text());
        // Put on the target page, since the device ends before it (the device end set in the
        // constructor).
        case ChainCursor::Outcome::OutsideFile:
            return fail(number, FormatableBuffer<256>(
                                    "lies past the end of the file (%llu bytes): the file is truncated",
                                    static_cast<unsigned long long>(_storage.deviceSize()))
                                    .text());
        case ChainCursor::Outcome::Unreadable:
            return fail(number, std::string("cannot be read: ") + _cursor.readFailure());
        // Faults found on the target page itself are put on that page; faults in the link are put
        // on the page that holds it.
        case ChainCursor::Outcome::WrongType:
            return fail(number,
                        "has the type '" + StorageFault::typeText(_page.type()) + "', not the chain's");
        case ChainCursor::Outcome::ForeignFormat:
            return fail(number, FormatableBuffer<256>(
                                    "carries the super block stamp 0x%08X of another format, not 0x%08X",
                                    _page.superChecksum(), _storage.superBlock().checksum())
                                    .text());
        case ChainCursor::Outcome::WrongStamp:
            if (first) {
                return fail(number,
                            FormatableBuffer<256>(
                                "carries the stamp 0x%08X, the track list keeps 0x%08X for the first page",
                                _page.checksum(), link.toChecksum)
                                .text());
            }
            return fail(number,
                        FormatableBuffer<256>("carries the stamp 0x%08X, page %u links to it with 0x%08X",
                                              _page.checksum(), link.from, link.toChecksum)
                            .text());
        case ChainCursor::Outcome::NotLinkedBack:
            return fail(number,
                        FormatableBuffer<256>("links back to page %u, not to page %u that links to it",
                                              _page.previous(), link.from)
                            .text());
        case ChainCursor::Outcome::WrongBackStamp:
            return fail(number,
                        FormatableBuffer<256>("links back with the stamp 0x%08X, page %u carries 0x%08X",
                                              _page.previousChecksum(), link.from, link.fromChecksum)
                            .text());
        // The new page's first item ID must continue from the boundary ID taken from the page
        // before it.
        case ChainCursor::Outcome::ItemsOutOfOrder:
            return fail(number, FormatableBuffer<256>(
                                    "holds item IDs from %llu on, which do not go on from %llu of page %u",
                                    static_cast<unsigned long long>(_page.firstItemID()),
                                    static_cast<unsigned long long>(link.boundaryID), link.from)
                                    .text());
        // Moved never gets here, because next calls failStep only for other outcomes; End ends the
        // walk without setting a fault.
        case ChainCursor::Outcome::Moved:
        case ChainCursor::Outcome::End:
            break;
    }
    _finished = true;
    _page.release();
    return false;
}

bool ChainWalker::checkTrackListEnds() {
    const uint32_t number = _page.pageNumber();
    // The page number is matched first; a page with the listed last number but another stamp fails
    // here.
    if (number == _item.lastPage()) {
        if (_page.checksum() != _item.lastPageChecksum()) {
            return fail(number,
                        FormatableBuffer<256>("carries the stamp 0x%08X, the track list keeps 0x%08X for the "
                                              "last page",
                                              _page.checksum(), _item.lastPageChecksum())
                            .text());
        }
        // Pre-event pages reach the device without a super block: pages written after the last
        // commit may follow the listed last page, and the next session links past them.
        if (_page.next() != 0 && _item.type() == PageType::PreEvent) {
            // The next call returns false, so the pages written after the listed last page are not
            // walked.
            _endsAtListedLast = true;
        } else if (_page.next() != 0) {
            return fail(number,
                        FormatableBuffer<256>("is the last page in the track list but links on to page %u",
                                              _page.next())
                            .text());
        }
    } else if (_page.next() == 0) {
        return fail(number,
                    FormatableBuffer<256>("ends the chain, but the track list names page %u as the last",
                                          _item.lastPage())
                        .text());
    }
    return true;
}

}  // namespace vorlan
