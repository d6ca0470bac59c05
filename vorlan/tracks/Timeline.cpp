/*
 * Indexes records of the media and other tracks in one chain, linking each index record to the
 * previous one of the same media type and channel. Two tables carry that state: the last indexed
 * video frame per channel, which gates non-key frames, and the last position per media type and
 * channel, which supplies the link. Both are emptied at close and whenever the timeline becomes
 * empty, and are rebuilt from the last page at writable init and after a cut from the end. Cuts
 * from the front go through overwrite or removeFirstPage.
 */
#include "vorlan/tracks/Timeline.h"

#include "foundation/FormatableBuffer.h"
#include "foundation/LogLevel.h"
#include "foundation/Trace.h"
#include "vorlan/FreePageIntervalList.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/TimelineLinkedElement.h"
#include "vorlan/transaction/OverwriteTransaction.h"

namespace vorlan {
namespace {
constexpr uint16_t Video = 0;
constexpr uint16_t Audio = 1;
}  // namespace

void Timeline::overwrite(uint64_t before) {
    TimelineElement scratch;
    truncateBefore(before, scratch);
    // Positions and frames of a timeline that is gone must not link or key new records.
    if (isEmpty()) clearTables();
}

void Timeline::init(Storage* storage, bool writable, uint32_t pageNumber) {
    // The tables are emptied before the base init so none outlive a storage change; only a writer
    // with a page rebuilds them and loads the first page.
    clearTables();
    Track::init(storage, writable, pageNumber);
    if (!writable || pageNumber == 0) return;
    rebuildTables();
    loadFirstPage();
}

bool Timeline::close(bool flush) {
    clearTables();
    return Track::close(flush);
}

void Timeline::truncateAfter(uint64_t after, IRecordable& scratch) {
    Track::truncateAfter(after, scratch);
    clearTables();
    if (!isEmpty()) rebuildTables();
}

void Timeline::clearTables() {
    _lastVideo.clear();
    for (auto& table : _lastPositions) table.clear();
}

PagePosition Timeline::lastPosition(uint16_t mediaType, uint32_t channel) const {
    // A media type beyond the table yields (0, 0), the same answer as for a channel never written.
    if (mediaType >= MediaTypeCount) return PagePosition();
    auto found = _lastPositions[mediaType].find(channel);
    return found == _lastPositions[mediaType].end() ? PagePosition() : found->second;
}

void Timeline::rebuildTables() {
    Page* page = currentPage();
    if (page == nullptr || page->pageNumber() == 0 || page->itemCount() == 0) return;
    // The channel bits start from the page's channel mask and lose one each time a channel's last
    // video frame is found; a channel with no video on the page keeps the scan going to the page's
    // first record. Example: mask 3 and, from the end, audio of 2, video of 1, video of 2: the
    // scan stops after the third record. Channels whose last record lies on an earlier page get no
    // entry, so their next record starts without a link.
    uint32_t channelsToFind = page->itemMask();
    TimelineElement record;
    // Only the last page is examined, from its last record back.
    for (uint32_t offset = page->lastItemOffset(); channelsToFind != 0 && offset >= page->firstItemOffset();
         offset -= itemSize()) {
        if (!readAt(*page, offset, record)) break;
        const uint32_t channel = record.mask().value();
        if (record.mediaType() < MediaTypeCount) {
            auto& table = _lastPositions[record.mediaType()];
            if (table.find(channel) == table.end()) table[channel] = PagePosition(page->pageNumber(), offset);
        }
        if (record.mediaType() == Video && _lastVideo.find(channel) == _lastVideo.end()) {
            _lastVideo[channel] = {record.keyGroup(), record.sequence()};
            channelsToFind &= ~channel;
        }
        // Offsets are unsigned: stopping here keeps the step back from wrapping below zero.
        if (offset < itemSize()) break;
    }
}

void Timeline::write(PagePosition& out, const TimelineLinkedElement& indexed, const PagePosition& indexedAt,
                     TimelineElement& scratch) {
    out = PagePosition();
    const uint32_t channel = indexed.mask().value();
    const uint16_t mediaType = indexed.mediaType();
    // Example: with (7, 3) recorded for the channel, frame (7, 4) passes, while (7, 5) or (8, 2)
    // is left out; a frame of sequence 0 passes the gate. The sum is formed in 32 bits, so a
    // sequence of 65535 does not wrap to 0.
    if ((mediaType == Video || mediaType == Audio) && indexed.sequence() != 0) {
        auto last = _lastVideo.find(channel);
        if (last == _lastVideo.end() || last->second.first != indexed.keyGroup() ||
            static_cast<uint32_t>(last->second.second) + 1 != indexed.sequence()) {
            trace("[IGNORE] Timeline::write() NEED KEY %llu\n",
                  static_cast<unsigned long long>(indexed.mediaID()));
            return;
        }
    }
    scratch.fillFrom(indexed, indexedAt);
    scratch.setPreviousPosition(lastPosition(mediaType, channel));
    Track::write(out, scratch);

    // The tables move on only once the write returns; a throwing write leaves them as they were.
    if (mediaType < MediaTypeCount) _lastPositions[mediaType][channel] = out;
    // Only video updates the key-group table, so each key frame starts its group anew.
    if (mediaType == Video) _lastVideo[channel] = {indexed.keyGroup(), indexed.sequence()};
    // Once the timeline has more than one page, its first page is loaded into the overwrite page
    // whenever that holds none.
    if (overwritePage().pageNumber() == 0 && currentPage()->previous() != 0) loadFirstPage();
}

void Timeline::removeFirstPage() {
    // Drops the first page: a single page takes the whole timeline with it through the deletion
    // transaction; otherwise the second page becomes the head.
    if (isEmpty()) return;
    Page* first = loadFirstPage();
    if (first == nullptr) return;
    FreePageIntervalList freed(storage()->pageCount());
    freed.add(first->pageNumber());
    const uint32_t next = first->next();
    if (next == 0) {
        FormatableBuffer<256> line("Timeline::removeFirstPage deleteTrack(%d)",
                                   static_cast<int>(first->pageNumber()));
        storage()->log(line.text(), LogLevel::Debug, true);
        deleteTrack(freed);
        return;
    }
    Page* second = loadPageToOverwrite(next);
    TimelineElement scratch;
    // Every record on the second page has an ID at or above that page's first ID, so none is
    // removed: only its back link is cut, which makes it the head.
    removeBefore(*second, second->firstItemID(), scratch);
    // The current page is written whole by its own flushes; a header-only write now would mark
    // its unwritten records clean.
    OverwriteTransaction(*storage(), freed, second, second != currentPage(), true).commit();
    // The registry's first page then names the second page and its new checksum.
    storage()->updateTrackFirst(type(), second->pageNumber(), second->checksum());
}

uint64_t Timeline::firstMediaID() {
    if (isEmpty()) return 0;
    Page* first = loadFirstPage();
    if (first == nullptr || first->itemCount() == 0) return 0;
    TimelineElement record;
    for (uint32_t offset = first->firstItemOffset(); offset <= first->lastItemOffset();
         offset += itemSize()) {
        if (!readAt(*first, offset, record)) break;
        // A first page holding only text-in or data records, or a record that fails to read, falls
        // back to the page's first item ID.
        if (record.mediaType() == Video || record.mediaType() == Audio) return record.mediaID();
    }
    return first->firstItemID();
}

}  // namespace vorlan
