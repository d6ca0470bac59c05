/*
 * Rebuilds, during open, the index records that an interruption left out. recover runs three
 * passes in a fixed order: recording table, then timeline, then data index. Each pass catches its
 * own exceptions and reports through the reporter, and the storage is flushed after the last one.
 * Each pass asks collectNewer for the records of a source track whose IDs lie above the newest ID
 * its index already covers, then feeds them, oldest first, through the storage's own write paths.
 * Before each timeline or recording table write, hasRoomToIndex checks the free pages; with no
 * timeline at all, makeRoomForIndex first drops the oldest media pages so the rest can fit.
 */
#include "vorlan/util/StorageRecoverer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TextInElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/MediaTrack.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/util/internal/LastPageCorrector.h"

namespace vorlan {
namespace {

using Text = FormatableBuffer<256>;

unsigned long long wide(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

// Media records are read through MediaTrackIterator; every other type gets the plain TrackIterator
// over its chain.
std::unique_ptr<TrackIterator> iteratorFor(Storage& storage, const PageType& type) {
    if (type == PageType::Media) return std::make_unique<MediaTrackIterator>(storage, type);
    return std::make_unique<TrackIterator>(storage, type);
}

}  // namespace

StorageRecoverer::StorageRecoverer(Storage& storage, Reporter report)
    : _storage(storage), _report(std::move(report)) {}

// Gives the media ID of the newest timeline record, or 0 when the timeline is empty or its last
// record cannot be read; 0 makes every source record count as newer.
uint64_t StorageRecoverer::lastTimelineID() {
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement newest;
    return timeline.last() && timeline.read(newest) ? newest.mediaID() : 0;
}

void StorageRecoverer::recover() {
    // Reset so that recoveredTimelineRecords reports only this run.
    _recovered = 0;
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement newest;
    const bool any = timeline.last() && timeline.read(newest);
    Text line("BEFORE RECOVERY LAST TIMELINE ID : %llu", wide(any ? newest.mediaID() : 0));
    _report(line.text());
    line.format("BEFORE RECOVERY LAST TIMELINE TIME : ");
    line.append(any ? newest.dateTime() : DateTime(DateTime::Unset));
    _report(line.text());

    // The table first catches up with the timeline records already written; the timeline records
    // rebuilt next reach it through the timeline write itself.
    recoverRecordingTable();
    recoverTimeline();
    recoverDataIndex();
    try {
        // The interrupted recording ends here: its last entries and a stop entry reach the device.
        _storage.flushAll();
    } catch (const Exception& e) {
        _report(Text("[RECOVERY] exception when recording table recovery: %s", e.message()).text());
    }

    // The same iterator is positioned again, so the AFTER lines show the newest timeline record,
    // including the ones just rebuilt.
    const bool after = timeline.last() && timeline.read(newest);
    line.format("AFTER RECOVERY LAST TIMELINE ID : %llu", wide(after ? newest.mediaID() : 0));
    _report(line.text());
    line.format("AFTER RECOVERY LAST TIMELINE TIME : ");
    line.append(after ? newest.dateTime() : DateTime(DateTime::Unset));
    _report(line.text());
}

void StorageRecoverer::collectNewer(const PageType& type, uint64_t after, std::vector<Newer>& out) {
    const std::optional<TrackListItem> item = _storage.trackRegistry().find(type);
    if (!item) return;
    // Back from the last page to the first that may hold a newer record; headers only.
    Page page(&_storage.superBlock(), &_storage.pageCache());
    ChainCursor cursor(_storage.superBlock(), type);
    uint32_t start = 0;
    uint32_t startOffset = 0;
    // The cursor starts at the track list's last page, checked against its stamp, and loads
    // headers only. start stays 0 until a page holding a newer record is seen.
    ChainCursor::Outcome outcome =
        cursor.enter(page, item->lastPage(), item->lastPageChecksum(), ChainCursor::Load::Header, true);
    while (outcome == ChainCursor::Outcome::Moved) {
        if (page.itemCount() != 0) {
            // Every record on this page is at or below after, so the scan stops here; start keeps
            // the later page found before this one, if there was one.
            if (page.lastItemID() <= after) break;
            start = page.pageNumber();
            startOffset = page.firstItemOffset();
            // Example: with after = 100 and a last page holding IDs 90..120, the last ID 120 sets
            // start to this page and the first ID 90 ends the scan. The forward walk below then
            // keeps only the records above 100.
            if (page.firstItemID() <= after) break;
        }
        // Reaching the list's first page ends the scan even when all its records are newer, so the
        // walk never goes past the head of the chain.
        if (page.pageNumber() == item->firstPage()) break;
        outcome = cursor.step(page, ChainCursor::Direction::Backward);
    }
    page.release();
    // Either no page had a record above after, or the last page could not be entered; in both
    // cases there is nothing to collect.
    if (start == 0) return;

    std::unique_ptr<TrackIterator> records = iteratorFor(_storage, type);
    std::unique_ptr<IRecordable> scratch = LastPageCorrector::recordOf(type);
    // Types that LastPageCorrector has no record for are skipped.
    if (!scratch) return;
    const uint64_t bound = _storage.timeline().recordBound();  // of 64-byte records, the smallest here
    bool more = records->seek(PagePosition(start, startOffset));
    // The forward walk starts at the first record of the start page and is capped at bound steps.
    // It stops at the first record that cannot be read. Records at or below after on that page are
    // passed over, not collected.
    for (uint64_t steps = 0; more && steps < bound; more = records->next(), ++steps) {
        if (!records->read(*scratch)) break;
        if (scratch->mediaID() > after) out.push_back(Newer{scratch->mediaID(), type, records->position()});
    }
}

void StorageRecoverer::recoverTimeline() {
    try {
        const uint64_t after = lastTimelineID();
        std::vector<Newer> newer;
        collectNewer(PageType::Media, after, newer);
        if (!newer.empty()) {
            _report(Text("[RECOVERY] recovery timeline from media (%u, %u)", newer.front().at.pageNumber(),
                         newer.front().at.offset())
                        .text());
        }
        // Media, text-in and data records above the newest timeline ID go into one list. The list
        // sizes taken between the calls mark where each track's part begins, so each report names
        // the first newer record of its own track.
        const size_t media = newer.size();
        collectNewer(PageType::TextIn, after, newer);
        if (newer.size() > media) {
            _report(Text("[RECOVERY] recovery timeline from text (%u, %u)", newer[media].at.pageNumber(),
                         newer[media].at.offset())
                        .text());
        }
        const size_t text = newer.size();
        collectNewer(PageType::Data, after, newer);
        if (newer.size() > text) {
            _report(Text("[RECOVERY] recovery timeline from data (%u, %u)", newer[text].at.pageNumber(),
                         newer[text].at.offset())
                        .text());
        }
        if (newer.empty()) {
            _report("[RECOVERY] no need to recover timeline");
            return;
        }
        // Sorting by ID makes the timeline records go out in ID order across the three tracks. The
        // stable sort keeps media before text-in before data when IDs tie, which is the order they
        // were collected in.
        std::stable_sort(newer.begin(), newer.end(),
                         [](const Newer& a, const Newer& b) { return a.id < b.id; });
        // Oldest media pages can be dropped only when lastTimelineID gave 0; otherwise nothing is
        // dropped.
        if (after == 0) makeRoomForIndex(newer);

        MediaElement frame;
        TextInElement textIn;
        DataElement data;
        PagePosition last;
        for (const Newer& record : newer) {
            if (!hasRoomToIndex()) {
                // Rebuilding the index must never make the storage overwrite: that would drop the
                // frames being indexed. What does not fit stays in its track unindexed.
                _report(Text("[RECOVERY] timeline throw away media pages from (%u, %u)",
                             record.at.pageNumber(), record.at.offset())
                            .text());
                break;
            }
            std::unique_ptr<TrackIterator> reader = iteratorFor(_storage, record.type);
            // One element of each kind is reused across the loop; the pointer picks the one that
            // matches the record's track, with media as the default.
            TimelineLinkedElement* element = &frame;
            if (record.type == PageType::TextIn) element = &textIn;
            if (record.type == PageType::Data) element = &data;
            // A record that cannot be found or read again is skipped rather than ending the pass.
            if (!reader->seek(record.at) || !reader->read(*element)) continue;
            PagePosition out;
            _storage.writeTimeline(out, *element, record.at);
            // A null out position is not counted, and last keeps the previous position.
            if (out.isNull()) continue;
            ++_recovered;
            last = out;
        }
        _report(Text("[RECOVERY] timeline %d items recovered. last position (%u, %u)",
                     static_cast<int>(_recovered), last.pageNumber(), last.offset())
                    .text());
    } catch (const Exception& e) {
        _report(Text("[RECOVERY] exception when timeline recovery: %s", e.message()).text());
    }
}

bool StorageRecoverer::hasRoomToIndex() {
    // A timeline record and the recording table entry it may cause, with room for the stop entry
    // that ends the recovery.
    const uint64_t needed = uint64_t{_storage.timeline().pagesNeededFor(TimelineElement::Size, 0)} +
                            _storage.recordingTable().pagesNeededFor(3 * TimelineElement::Size, 0);
    // Called before every write of both index passes, so the free page count is read again each
    // time as writes use up pages.
    return _storage.freePageCount() >= needed;
}

void StorageRecoverer::makeRoomForIndex(std::vector<Newer>& newer) {
    // With no timeline at all and a full storage, nothing could be indexed: the oldest media
    // pages go, as the storage-full cycle would have let them go, until the rest fits with
    // its index (the timeline and, at most as many pages again, the recording table).
    const uint64_t perPage = (_storage.pageSize() - Page::IndexData) / TimelineElement::Size;
    MediaTrack& media = _storage.mediaTrack();
    MediaElement scratch;
    Page page(&_storage.superBlock(), &_storage.pageCache());
    // The loop is capped at the storage's page count, with one media page dropped per round.
    for (uint32_t dropped = 0; dropped < _storage.pageCount(); ++dropped) {
        const uint64_t timelinePages = (newer.size() + perPage - 1) / perPage;
        // Example: with perPage 60 and 130 newer records, timelinePages is 3 and needed is 3 + 1 +
        // 1 = 5 free pages.
        const uint64_t needed = timelinePages + 1 + timelinePages / 2;
        if (_storage.freePageCount() >= needed) return;
        const std::optional<TrackListItem> item = _storage.trackRegistry().find(PageType::Media);
        // A media track with no entry, or with a single page, leaves nothing that can be dropped.
        if (!item || item->firstPage() == item->lastPage()) return;
        uint64_t before = 0;
        try {
            // The second page's first ID is the boundary: everything before it, which is the whole
            // first page, goes.
            page.loadHeader(item->firstPage(), true);
            const uint32_t second = page.next();
            page.loadHeader(second, true);
            before = page.itemCount() != 0 ? page.firstItemID() : 0;
        } catch (const Exception&) {
            return;
        }
        page.release();
        // A second page with no records, or a header that could not be read, gives no boundary, so
        // dropping stops.
        if (before == 0) return;
        _report(
            Text("[RECOVERY] timeline throw away media pages from (%u, %u)", item->firstPage(), 0u).text());
        media.truncateBefore(before, scratch);
        // The truncated records are also removed from newer, so the next round's estimate counts
        // only frames that remain.
        newer.erase(std::remove_if(newer.begin(), newer.end(),
                                   [&](const Newer& record) {
                                       return record.type == PageType::Media && record.id < before;
                                   }),
                    newer.end());
    }
}

void StorageRecoverer::recoverRecordingTable() {
    try {
        RecordingTable& table = _storage.recordingTable();
        // The table's current page holds its newest entry. A null page, page 0 or an empty page
        // means the table has no entry, so every timeline record counts as newer.
        Page* lastEntryPage = table.currentPage();
        const bool anyEntry =
            lastEntryPage != nullptr && lastEntryPage->pageNumber() != 0 && lastEntryPage->itemCount() != 0;
        uint64_t after = anyEntry ? lastEntryPage->lastItemID() : 0;
        if (anyEntry) {
            // A stop entry repeats the ID of the entry it closes; the recording it stops went on
            // to the timeline record it names, which the table has covered already.
            RecordingTableElement last;
            last.read(lastEntryPage->buffer(), lastEntryPage->lastItemOffset());
            TrackIterator stoppedAt(_storage, PageType::Timeline);
            TimelineElement named;
            // A mask of 0 marks the stop entry here. Example: a stop entry with ID 40 that names a
            // timeline record of media ID 55 gives after = 55, so timeline records 41..55 are not
            // fed in again.
            if (last.mask().value() == 0 && stoppedAt.seek(last.timelinePos()) && stoppedAt.read(named)) {
                after = std::max(after, named.mediaID());
            }
        }
        // Used only in the report line.
        const PagePosition previous =
            lastEntryPage != nullptr && lastEntryPage->pageNumber() != 0
                ? PagePosition(lastEntryPage->pageNumber(), lastEntryPage->lastItemOffset())
                : PagePosition();
        std::vector<Newer> newer;
        collectNewer(PageType::Timeline, after, newer);
        if (newer.empty()) {
            _report("[RECOVERY] no need to recover recording table");
            return;
        }
        _report(Text("[RECOVERY] recovery recording table from timeline (%u, %u) prev (%u, %u)",
                     newer.front().at.pageNumber(), newer.front().at.offset(), previous.pageNumber(),
                     previous.offset())
                    .text());
        TrackIterator reader(_storage, PageType::Timeline);
        TimelineElement entry;
        int updated = 0;
        for (const Newer& record : newer) {
            // Stops, rather than skips, at the first record without room, as the timeline pass
            // does.
            if (!hasRoomToIndex()) break;
            if (!reader.seek(record.at) || !reader.read(entry)) continue;
            // Only video timeline records update the table; every other media type is passed over.
            if (entry.mediaType() != MediaType::Video) continue;
            table.update(entry, record.at);
            ++updated;
        }
        _report(Text("[RECOVERY] recording table %d items updated", updated).text());
    } catch (const Exception& e) {
        _report(Text("[RECOVERY] exception when recording table recovery: %s", e.message()).text());
    }
}

void StorageRecoverer::recoverDataIndex() {
    try {
        DataTrack& data = _storage.dataTrack();
        if (data.isEmpty()) {
            _report("[RECOVERY] no need to recover Data Index");
            return;
        }
        std::vector<Newer> newer;
        // collectNewer here only decides whether the index lags behind and supplies the report;
        // catchUp itself works from the data track.
        collectNewer(PageType::Data, _storage.dataIndexTrack().lastIndexedID(), newer);
        if (newer.empty()) {
            _report("[RECOVERY] no need to recover Data Index");
            return;
        }
        _report(Text("[RECOVERY] recovery Data Index from Data Track (%u, %u)", newer.front().at.pageNumber(),
                     newer.front().at.offset())
                    .text());
        _storage.dataIndexTrack().catchUp(data);
        // The reported count is the number of newer data records found, not a figure returned by
        // catchUp.
        _report(Text("[RECOVERY] dataIndexTrack %d items updated", static_cast<int>(newer.size())).text());
    } catch (const Exception& e) {
        _report(Text("[RECOVERY] exception when Data Index recovery: %s", e.message()).text());
    }
}

}  // namespace vorlan
