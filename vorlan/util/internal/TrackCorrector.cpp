/*
 * Makes the cuts that correction applies to a single track. truncateAfter lets the Track trim
 * records past an ID. For overflowable tracks it then hands the new last page to
 * truncateLastOverflowedFrame, and commits the super block afterwards. deleteTrack collects the
 * chain's pages into a free interval list and gives them to a TrackDeletionTransaction. Each of
 * the three cuts is reported through the Reporter before anything changes.
 */
#include "vorlan/util/internal/TrackCorrector.h"

#include <memory>

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/FreePageIntervalList.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/Track.h"
#include "vorlan/transaction/TrackDeletionTransaction.h"
#include "vorlan/util/StorageFault.h"
#include "vorlan/util/internal/LastPageCorrector.h"

namespace vorlan {
namespace {

using Text = FormatableBuffer<256>;

}  // namespace

TrackCorrector::TrackCorrector(Storage& storage, Reporter report)
    : _storage(storage), _report(std::move(report)) {}

bool TrackCorrector::truncateAfter(Track& track, uint64_t after) {
    if (track.isEmpty()) return false;
    Page* last = track.currentPage();
    // The last page holds the newest records: nothing newer than `after`, nothing to cut.
    if (last->itemCount() != 0 && last->lastItemID() <= after) return false;
    // An empty last page with no page before it means the track holds no records, so there is
    // nothing to cut.
    if (last->itemCount() == 0 && last->previous() == 0) return false;
    _report(Text(" truncateAfter: lastPage [%u], (after:%llu,section:%u)", last->pageNumber(),
                 static_cast<unsigned long long>(after), 0u)
                .text());
    std::unique_ptr<IRecordable> scratch = LastPageCorrector::recordOf(track.type());
    // Kinds with no checked record type fall back to a MediaElement as the scratch record the
    // track reads with.
    if (!scratch) scratch = std::make_unique<MediaElement>();
    track.truncateAfter(after, *scratch);
    Page* page = track.currentPage();
    // Only overflowable tracks can leave a frame spilling past its page, and a page number of 0 is
    // skipped.
    if (track.isOverflowable() && page != nullptr && page->pageNumber() != 0 &&
        truncateLastOverflowedFrame(*page)) {
        page->flushDirty();
    }
    _storage.superBlock().commit();
    return true;
}

bool TrackCorrector::truncateLastOverflowedFrame(Page& page) {
    // A page that links on still holds its spill, so its last frame stays.
    if (page.itemCount() == 0 || page.next() != 0) return false;
    MediaElement record;
    const uint64_t limit = page.buffer().limit();
    uint32_t offset = page.firstItemOffset();
    // With only one record nothing is kept, and these starting values become the emptied page's
    // header.
    uint32_t keptOffset = Page::IndexData;
    uint64_t keptID = 0;
    uint32_t keptMask = 0;
    for (uint32_t i = 0; i < page.itemCount(); ++i) {
        try {
            record.read(page.buffer(), offset);
        } catch (const Exception&) {
            return false;
        }
        // For example, a record at offset 300 with a 24-byte header and 4800 bytes of payload ends
        // at 5124, past a limit of 4096.
        const uint64_t end = uint64_t{offset} + record.headerSize() + record.payloadSize();
        if (i + 1 == page.itemCount()) {
            // The page is left untouched unless the header's last record is the one read here and
            // it really runs past the limit.
            if (offset != page.lastItemOffset() || end <= limit) return false;
            break;
        }
        if (end >= limit) return false;  // only the last record may run on
        keptOffset = offset;
        keptID = record.mediaID();
        keptMask |= record.mask().value();
        offset = static_cast<uint32_t>(end);
    }
    _report(Text("intent to delete media page %u(%u) last_id=%llu", page.pageNumber(), offset,
                 static_cast<unsigned long long>(page.lastItemID()))
                .text());
    // The header fields change together under the page's mutex, so no reader sees a half-updated
    // header.
    MutexLock lock(page.mutex());
    const uint32_t count = page.itemCount() - 1;
    page.setItemCount(count);
    page.setLastItemOffset(keptOffset);
    page.setLastItemID(keptID);
    page.setItemMask(keptMask);
    if (count == 0) page.setFirstItemID(0);
    // The next record goes where the cut one began.
    page.buffer().setPosition(offset);
    return true;
}

void TrackCorrector::deleteTrack(const PageType& type) {
    const std::optional<TrackListItem> item = _storage.trackRegistry().find(type);
    if (!item) return;
    _report(("delete track: " + StorageFault::typeText(type)).c_str());
    // The pages of the chain, walked by their links as far as they hold; pages past a broken
    // link stay where they are rather than being freed on a guess.
    FreePageIntervalList freed(_storage.pageCount());
    Page page(&_storage.superBlock(), &_storage.pageCache());
    ChainCursor cursor(_storage.superBlock(), type);
    ChainCursor::Outcome outcome =
        cursor.enter(page, item->firstPage(), item->firstPageChecksum(), ChainCursor::Load::Header, true);
    // The walk ends at the listed last page, or where the cursor can no longer move along a link.
    while (outcome == ChainCursor::Outcome::Moved) {
        freed.add(page.pageNumber());
        if (page.pageNumber() == item->lastPage()) break;
        outcome = cursor.step(page, ChainCursor::Direction::Forward);
    }
    page.release();
    // The deletion's record commits the super block.
    TrackDeletionTransaction(_storage, freed, type).commit();
    _storage.notifyTrackDeleted(type);
}

}  // namespace vorlan
