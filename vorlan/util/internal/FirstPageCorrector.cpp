/*
 * Checks and repairs the first page that a track list entry names, reporting each finding as text
 * through the Reporter. checkFirstPage decides whether the listed first page can start its chain.
 * When that page's header still links back, it clears the link through unlinkFront.
 * updateTrackFirst frees the old first page and moves the entry to its successor, but only when
 * that successor qualifies. Both methods read headers through the storage's super block and page
 * cache.
 */
#include "vorlan/util/internal/FirstPageCorrector.h"

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/VorlanException.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/util/StorageFault.h"

namespace vorlan {
namespace {

using Text = FormatableBuffer<256>;

}  // namespace

FirstPageCorrector::FirstPageCorrector(Storage& storage, Reporter report)
    : _storage(storage), _report(std::move(report)) {}

// A single-page chain can only have its link back cleared. Every path in that branch returns true,
// including a header that cannot be read.
bool FirstPageCorrector::checkFirstPage(const TrackListItem& item) {
    SuperBlock& superBlock = _storage.superBlock();
    if (item.firstPage() == item.lastPage()) {
        Page page(&superBlock, &_storage.pageCache());
        try {
            page.loadHeader(item.firstPage(), true);
        } catch (const Exception&) {
            return true;  // the chain's end is for the last-page correction to judge
        }
        // The link back is cleared only when the page matches the entry's type and checksum and
        // this super block. A page that does not match is left untouched.
        if (page.type() == item.type() && page.checksum() == item.firstPageChecksum() &&
            page.superChecksum() == superBlock.checksum() &&
            (page.previous() != 0 || page.previousChecksum() != Page::InvalidPageChecksum)) {
            // The page is released before unlinkFront loads the same page number through its own
            // Page.
            page.release();
            unlinkFront(item);
        }
        return true;
    }
    Page page(&superBlock, &_storage.pageCache());
    Page next(&superBlock, &_storage.pageCache());
    try {
        // Page 0, or a number past the page count, throws so that the catch below reports it and
        // returns false.
        if (item.firstPage() == 0 || item.firstPage() > superBlock.pageCount())
            THROW_VORLAN(VorlanError::PageLoadError);
        page.loadHeader(item.firstPage(), true);
        // A mismatch of type, checksum or super block returns false without any report.
        if (page.type() != item.type() || page.checksum() != item.firstPageChecksum()) return false;
        if (page.superChecksum() != superBlock.checksum()) return false;
        if (page.previous() != 0 || page.previousChecksum() != Page::InvalidPageChecksum) {
            // The cut of the front named this page first but its own header never said so.
            unlinkFront(item);
            return true;
        }
        // The successor must be the chain's: loaded through the link and linking back with the
        // first page's stamp.
        ChainCursor cursor(superBlock, item.type());
        // Both start and step must return Moved. Any other outcome goes into a link error, which
        // the catch turns into a report and false.
        ChainCursor::Outcome outcome = cursor.start(page);
        if (outcome == ChainCursor::Outcome::Moved) {
            outcome =
                cursor.step(page, next, ChainCursor::Direction::Forward, ChainCursor::Load::Header, true);
        }
        if (outcome != ChainCursor::Outcome::Moved) {
            THROW_VORLAN_DETAIL(
                VorlanError::PageLinkError,
                Text("the step to page %u: %s", page.next(), ChainCursor::describe(outcome)).text());
        }
        return true;
    } catch (const Exception& e) {
        _report(Text("%s first page %u: %s", StorageFault::typeText(item.type()).c_str(), item.firstPage(),
                     e.message())
                    .text());
        return false;
    }
}

void FirstPageCorrector::unlinkFront(const TrackListItem& item) {
    Page page(&_storage.superBlock(), &_storage.pageCache());
    // The report reads previous() before it is cleared, so it names the page the link pointed back
    // to.
    page.load(item.firstPage(), false);
    _report(Text("%s first page %u unlinked from page %u", StorageFault::typeText(item.type()).c_str(),
                 item.firstPage(), page.previous())
                .text());
    page.setPrevious(0);
    page.setPreviousChecksum(Page::InvalidPageChecksum);
    // Only the header is written back; the records are not touched.
    page.flushHeader();
    page.release();
}

bool FirstPageCorrector::updateTrackFirst(const TrackListItem& item) {
    SuperBlock& superBlock = _storage.superBlock();
    Page page(&superBlock, &_storage.pageCache());
    Page next(&superBlock, &_storage.pageCache());
    try {
        page.loadHeader(item.firstPage(), true);
        // A page with no next link, or a link past the page count, gives no successor to move to.
        if (page.next() == 0 || page.next() > superBlock.pageCount()) return false;
        next.loadHeader(page.next(), true);
    } catch (const Exception&) {
        return false;
    }
    // For example, first page 5 links to 9 and its last item ID is 100. Page 9 qualifies when it
    // has the entry's type and this super block's checksum. Its checksum must equal page 5's
    // nextChecksum, and its first item ID must be 101 or more. It must also link back to nothing.
    const bool successor = next.type() == item.type() && next.superChecksum() == superBlock.checksum() &&
                           page.nextChecksum() == next.checksum() && page.lastItemID() < next.firstItemID() &&
                           next.previous() == 0 && next.previousChecksum() == Page::InvalidPageChecksum;
    if (!successor) return false;

    IFreePageAllocator& allocator = _storage.freePageAllocator();
    const uint32_t old = item.firstPage();
    // An old first page that is already free is only reported, so it is never freed twice.
    if (allocator.isFree(old)) {
        _report(Text("%u already add to Free page list", old).text());
    } else {
        allocator.free(old);
        allocator.commit();
        _report(Text("%u add to Free page list", old).text());
    }
    // The allocator is committed before the track list entry moves, and the super block is
    // committed last.
    _storage.updateTrackFirst(item.type(), next.pageNumber(), next.checksum());
    _report((StorageFault::typeText(item.type()) + " Type First Recovery").c_str());
    _report(Text("%u -> %u recover", old, next.pageNumber()).text());
    superBlock.commit();
    return true;
}

}  // namespace vorlan
