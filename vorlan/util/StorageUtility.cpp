/*
 * Loads track pages with the checks that the track list and the chain links promise. A mismatch
 * becomes PageLoadError or PageLinkError, and each failure is logged with the storage path and
 * page number. loadFirstPage and loadLastPage take the page number and stamp from the super
 * block's entry for the type and hand them to loadPage, while loadNextPage and loadPreviousPage
 * step through a ChainCursor. The loads store the page's auxiliary word in _auxiliary for
 * auxiliary() to return.
 */
#include "vorlan/util/StorageUtility.h"

#include "foundation/FormatableBuffer.h"
#include "foundation/LogLevel.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/TrackListItem.h"

namespace vorlan {

// Writes "operation path:page" at debug level; the page number is printed as a signed int.
void StorageUtility::logFailure(const char* operation, uint32_t pageNumber) {
    FormatableBuffer<256> line("%s %s:%d", operation, _storage.path().c_str(), static_cast<int>(pageNumber));
    _storage.log(line.text(), LogLevel::Debug, false);
}

void StorageUtility::loadPage(Page* page, const PageType& type, uint32_t pageNumber,
                              uint32_t expectedChecksum, bool readOnly) {
    try {
        // _auxiliary is set before the checks below, so it keeps the word of a page that then
        // fails them.
        _auxiliary = page->load(pageNumber, readOnly);
    } catch (const VorlanException& e) {
        // A page number outside the storage is a broken reference like any other.
        if (e.code() != VorlanError::PageLoadError) throw;
        // Only PageLoadError gets a log line; any other code was rethrown above without one.
        logFailure("StorageUtility::loadPage", pageNumber);
        throw;
    }
    // The super stamp ties the page to this super block, so a page of an earlier format fails here
    // even when its type and its own stamp match.
    if (page->type() != type || page->checksum() != expectedChecksum ||
        page->superChecksum() != _storage.superBlock().checksum()) {
        page->release();
        logFailure("StorageUtility::loadPage", pageNumber);
        THROW_VORLAN(VorlanError::PageLoadError);
    }
}

void StorageUtility::loadFirstPage(Page* page, const PageType& type, bool readOnly) {
    SuperBlock& superBlock = _storage.superBlock();
    const int index = superBlock.find(type);
    // With no entry of the type, a default TrackListItem supplies the page number and stamp, and
    // loadPage's checks run on those values.
    const TrackListItem item = index >= 0 ? superBlock.item(static_cast<uint32_t>(index)) : TrackListItem();
    loadPage(page, type, item.firstPage(), item.firstPageChecksum(), readOnly);
}

void StorageUtility::loadLastPage(Page* page, const PageType& type, bool readOnly) {
    SuperBlock& superBlock = _storage.superBlock();
    const int index = superBlock.find(type);
    const TrackListItem item = index >= 0 ? superBlock.item(static_cast<uint32_t>(index)) : TrackListItem();
    loadPage(page, type, item.lastPage(), item.lastPageChecksum(), readOnly);
}

void StorageUtility::loadNextPage(Page* page) {
    loadNeighbour(page, Direction::Next);
}

void StorageUtility::loadPreviousPage(Page* page) {
    loadNeighbour(page, Direction::Previous);
}

void StorageUtility::loadNeighbour(Page* page, Direction direction) {
    const bool forward = direction == Direction::Next;
    const char* operation = forward ? "StorageUtility::loadNextPage" : "StorageUtility::loadPreviousPage";
    const uint32_t number = page->pageNumber();
    const uint32_t target = forward ? page->next() : page->previous();
    // A target of 0 only adds a trace line; the step is still attempted and the cursor reports the
    // outcome.
    if (target == 0) trace(" pageNumber: %u, %s : %u\n", number, forward ? "next" : "previous", target);

    ChainCursor cursor(_storage.superBlock(), page->type());
    const ChainCursor::Outcome outcome =
        cursor.step(*page, forward ? ChainCursor::Direction::Forward : ChainCursor::Direction::Backward);
    // On success the cursor has already replaced the page; only the auxiliary word is copied.
    if (outcome == ChainCursor::Outcome::Moved) {
        _auxiliary = page->auxiliary();
        return;
    }
    // The page number logged is the one being left, not the neighbour.
    logFailure(operation, number);
    // A neighbour the device cannot give is not a broken link; the end of the chain, a page
    // outside the storage and one that does not link back are.
    if (outcome == ChainCursor::Outcome::Unreadable) THROW_VORLAN(VorlanError::PageLoadError);
    THROW_VORLAN(VorlanError::PageLinkError);
}

bool StorageUtility::isEmpty(const PageType& type) {
    SuperBlock& superBlock = _storage.superBlock();
    const int index = superBlock.find(type);
    // A type absent from the track list counts as empty.
    if (index < 0) return true;
    const TrackListItem item = superBlock.item(static_cast<uint32_t>(index));
    // A chain of more than one page counts as non-empty without being read.
    if (item.firstPage() != item.lastPage()) return false;

    Page page(&superBlock, &_storage.pageCache());
    bool matches = false;
    // Only the header is read, and only type and page stamp are compared. A PageLoadError is
    // swallowed so that it reaches the same mismatch report as a wrong type or stamp; other errors
    // propagate.
    try {
        _auxiliary = page.loadHeader(item.firstPage(), false);
        matches = page.type() == type && page.checksum() == item.firstPageChecksum();
    } catch (const VorlanException& e) {
        if (e.code() != VorlanError::PageLoadError) throw;
    }
    if (!matches) {
        logFailure("StorageUtility::isEmpty", item.firstPage());
        FormatableBuffer<256> line;
        // When nothing was loaded (page number 0), the found type is logged as a default PageType.
        const PageType found = page.pageNumber() != 0 ? page.type() : PageType();
        found.toString(line);
        FormatableBuffer<256> pageTypeLine("PageType : %s ", line.text());
        _storage.log(pageTypeLine.text(), LogLevel::Debug, false);
        type.toString(line);
        FormatableBuffer<256> typeLine("Type : %s", line.text());
        _storage.log(typeLine.text(), LogLevel::Debug, false);
        THROW_VORLAN(VorlanError::PageLoadError);
    }
    // Reached only for the single listed page, after its type and stamp have matched.
    return page.itemCount() == 0;
}

void StorageUtility::createPage(const PageType& type, uint32_t pageNumber, uint32_t itemSize,
                                uint32_t checksum) {
    Page page(&_storage.superBlock(), &_storage.pageCache());
    page.create(type, pageNumber, itemSize, 0, 0, nullptr);
    // The stamp is set after create and before flush, so it reaches the device with the page.
    page.setChecksum(checksum);
    page.flush();
    page.release();
}

}  // namespace vorlan
