/*
 * Reads the records of one track page by page for a reader beside the writer. first and last look
 * up the track in the storage's registry on each call and enter its listed first or last page
 * through the ChainCursor, which checks the listed checksum. next and previous move by the page's
 * item size inside a page and hand over to moveToNeighbour at the first or last item offset. All
 * moves share the single owned Page buffer, and a position counts only while that buffer still
 * holds its page. Most failures reset the position to (0, 0), so later steps return false until
 * first, last or seek succeeds again.
 */
#include "vorlan/tracks/TrackIterator.h"

#include "foundation/Exception.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/IRecordable.h"

namespace vorlan {

TrackIterator::TrackIterator(Storage& storage, const PageType& type)
    : _storage(storage),
      _type(type),
      _page(std::make_unique<Page>(&storage.superBlock(), &storage.pageCache())),
      _cursor(storage.superBlock(), type) {}

TrackIterator::~TrackIterator() = default;

uint32_t TrackIterator::backwardStepSize() {
    // Zero while no page is loaded (number 0); previous treats zero as a walk that cannot go on.
    return _page->pageNumber() != 0 ? _page->itemSize() : 0;
}

uint32_t TrackIterator::forwardStepSize() {
    // Zero while no page is loaded; next then ends the walk rather than loop at one offset.
    return _page->pageNumber() != 0 ? _page->itemSize() : 0;
}

bool TrackIterator::isValidForStorage(const PagePosition& at) const {
    // Checked against the super block's current page count and page size, so a position saved
    // before the storage shrank is refused.
    return at.isValid(_storage.superBlock().pageCount(), _storage.superBlock().pageSize());
}

bool TrackIterator::enterPage(const TrackListItem& item, bool firstRecord) {
    // Cleared first, so every failed entry leaves (0, 0).
    _position = PagePosition();
    const uint32_t number = firstRecord ? item.firstPage() : item.lastPage();
    const uint32_t checksum = firstRecord ? item.firstPageChecksum() : item.lastPageChecksum();
    // Any outcome but Moved means the page on the device is not the one the track list names, for
    // example one whose checksum differs.
    if (_cursor.enter(*_page, number, checksum, ChainCursor::Load::Whole, true) !=
        ChainCursor::Outcome::Moved) {
        _page->release();
        return false;
    }
    // Entering at the front lands on the first record, at the back on the last.
    _position.set(number, firstRecord ? _page->firstItemOffset() : _page->lastItemOffset());
    return true;
}

bool TrackIterator::moveToNeighbour(bool forward) {
    const ChainCursor::Direction direction =
        forward ? ChainCursor::Direction::Forward : ChainCursor::Direction::Backward;
    // Pages that hold no record of their own are passed over; the cursor bounds how many.
    for (;;) {
        if (_cursor.step(*_page, direction) != ChainCursor::Outcome::Moved) {
            // The end of the chain, or a page that is not its next one: nothing of it is read.
            if (_page->pageNumber() != _position.pageNumber()) _page->release();
            _position = PagePosition();
            return false;
        }
        // A page with no items holds only a spilled tail, so the loop steps on past it.
        if (_page->itemCount() != 0) break;
    }
    _position.set(_page->pageNumber(), forward ? _page->firstItemOffset() : _page->lastItemOffset());
    return isValid();
}

bool TrackIterator::first() {
    const std::optional<TrackListItem> item = _storage.trackRegistry().find(_type);
    if (!item) {
        _position = PagePosition();
        return false;
    }
    return enterPage(*item, true) && isValid();
}

bool TrackIterator::last() {
    const std::optional<TrackListItem> item = _storage.trackRegistry().find(_type);
    if (!item) {
        _position = PagePosition();
        return false;
    }
    return enterPage(*item, false) && isValid();
}

bool TrackIterator::seek(const PagePosition& at) {
    // Set before the checks: a position outside the storage is kept as given while false is
    // returned.
    _position = at;
    if (!isValidForStorage(at)) return false;
    // The loaded page is reused when the position lies on it.
    if (_page->pageNumber() != at.pageNumber()) {
        try {
            _page->load(at.pageNumber(), true);
        } catch (const Exception&) {
            _page->release();
            _position = PagePosition();
            return false;
        }
    }
    // A stored position promises no stamp: the walk from it starts here.
    if (_cursor.start(*_page) != ChainCursor::Outcome::Moved) {
        _page->release();
        _position = PagePosition();
        return false;
    }
    return isValid();
}

bool TrackIterator::next() {
    if (!isValid()) return false;
    // With item size 16, first offset 128 and last offset 160, next visits 128, 144 and 160, then
    // moves to the next page.
    if (_position.offset() >= _page->lastItemOffset()) return moveToNeighbour(true);
    const uint32_t step = forwardStepSize();
    if (step == 0) {  // a damaged item size: the walk cannot go on
        _position = PagePosition();
        return false;
    }
    _position.set(_position.pageNumber(), _position.offset() + step);
    return isValid();
}

bool TrackIterator::previous() {
    if (!isValid()) return false;
    if (_position.offset() <= _page->firstItemOffset()) return moveToNeighbour(false);
    const uint32_t step = backwardStepSize();
    // A step larger than the offset would wrap the unsigned subtraction.
    if (step == 0 || step > _position.offset()) {
        _position = PagePosition();
        return false;
    }
    _position.set(_position.pageNumber(), _position.offset() - step);
    return isValid();
}

bool TrackIterator::isValid() {
    // The offset is checked only against the last item offset, not against the first one or the
    // item size.
    return isValidForStorage(_position) && _page->pageNumber() == _position.pageNumber() &&
           _page->itemCount() > 0 && _page->lastItemOffset() >= _position.offset();
}

bool TrackIterator::read(IRecordable& into) {
    if (!isValid()) return false;
    try {
        // Only this library's Exception becomes false; other exceptions pass to the caller.
        into.read(_page->buffer(), _position.offset());
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace vorlan
