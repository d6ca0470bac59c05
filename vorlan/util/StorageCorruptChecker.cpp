#include "vorlan/util/StorageCorruptChecker.h"

#include <algorithm>

#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/util/StorageUtility.h"
#include "vorlan/util/internal/LastPageCorrector.h"

namespace vorlan {

bool StorageCorruptChecker::check() {
    try {
        return checkJournalIsEmpty() && checkTrackEnds() && checkTimelineWithMedia() && checkRecordingTable();
    } catch (const VorlanException&) {
        return false;
    } catch (const SystemException&) {
        return false;
    }
}

bool StorageCorruptChecker::checkJournalIsEmpty() {
    return StorageUtility(_storage).isEmpty(PageType::Journal);
}

bool StorageCorruptChecker::checkTrackEnds() {
    StorageUtility utility(_storage);
    Page page(&_storage.superBlock(), &_storage.pageCache());
    for (const TrackListItem& item : _storage.trackRegistry().items()) {
        utility.loadPage(&page, item.type(), item.firstPage(), item.firstPageChecksum(), true);
        if (item.firstPage() != item.lastPage()) {
            utility.loadPage(&page, item.type(), item.lastPage(), item.lastPageChecksum(), true);
        }
        // A listed last page that links on was followed by a page the super block never named,
        // which may never have been written: a reader would follow the link. Pre-event pages
        // reach the device without a super block: the listed page may link on to one written
        // since the last commit, which the next page appended replaces.
        const bool linksOn = page.next() != 0 || page.nextChecksum() != Page::InvalidPageChecksum;
        if (linksOn && item.type() != PageType::PreEvent) return false;
    }
    return true;
}

uint64_t StorageCorruptChecker::nextItemID() {
    uint64_t next = _storage.superBlock().itemIDBase();
    // Every track counts, not only the timeline: a frame reaches its track before the timeline
    // indexes it, pre-event frames reach the timeline only if an event claims them, and the
    // timeline's page may not have been written when the recording ended. Handing out an ID a
    // track holds would break that track's ascending order.
    for (const TrackListItem& item : _storage.trackRegistry().items()) {
        const PageType& type = item.type();
        if (type == PageType::FreePageList || type == PageType::Journal || type == PageType::Log ||
            type == PageType::Info || type == PageType::Bad) {
            continue;
        }
        next = std::max(next, lastItemIDOf(type) + 1);
    }
    return next;
}

bool StorageCorruptChecker::holdsIndexedRecord(const TimelineElement& entry) {
    const uint16_t kind = entry.mediaType();
    const bool frame = kind == MediaType::Video || kind == MediaType::Audio;
    // The timeline indexes nothing else: another kind names no record.
    if (!frame && kind != MediaType::TextIn && kind != MediaType::Data) return false;
    const PageType expected = kind == MediaType::TextIn ? PageType::TextIn : PageType::Data;
    const PagePosition& at = entry.mediaPosition();
    try {
        Page page(&_storage.superBlock(), &_storage.pageCache());
        page.load(at.pageNumber(), true);
        const bool typeMatches = frame ? page.type() == PageType::Media || page.type() == PageType::PreEvent
                                       : page.type() == expected;
        if (!typeMatches || page.superChecksum() != _storage.superBlock().checksum() ||
            page.itemCount() == 0 || at.offset() < page.firstItemOffset() ||
            at.offset() > page.lastItemOffset()) {
            return false;
        }
        std::unique_ptr<IRecordable> record = LastPageCorrector::recordOf(page.type());
        record->read(page.buffer(), at.offset());
        return record->mediaID() == entry.mediaID();
    } catch (const Exception&) {
        return false;
    }
}

bool StorageCorruptChecker::checkTimelineWithMedia() {
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement entry;
    for (const bool first : {true, false}) {
        if (!(first ? timeline.first() : timeline.last())) return true;
        if (!timeline.read(entry)) return false;
        const uint16_t kind = entry.mediaType();
        if (kind != MediaType::Video && kind != MediaType::Audio && kind != MediaType::TextIn &&
            kind != MediaType::Data) {
            trace("[%s,%s,%d] unknown element [%d]\n", "StorageCorruptChecker", "checkTimelineWithMedia",
                  __LINE__, static_cast<int>(kind));
            continue;
        }
        if (!holdsIndexedRecord(entry)) return false;
    }
    return true;
}

bool StorageCorruptChecker::namesTimelineRecord(const RecordingTableElement& entry) {
    const PagePosition& at = entry.timelinePos();
    try {
        Page page(&_storage.superBlock(), &_storage.pageCache());
        page.load(at.pageNumber(), true);
        if (page.type() != PageType::Timeline || page.itemCount() == 0 ||
            at.offset() < page.firstItemOffset() || at.offset() > page.lastItemOffset()) {
            return false;
        }
        TimelineElement indexed;
        indexed.read(page.buffer(), at.offset());
        // A stop entry repeats the ID of the entry it closes and names the newest timeline
        // record at the stop.
        const bool stopEntry = entry.mask().value() == 0;
        return stopEntry ? indexed.mediaID() >= entry.mediaID() : indexed.mediaID() == entry.mediaID();
    } catch (const Exception&) {
        return false;
    }
}

bool StorageCorruptChecker::checkRecordingTable() {
    TrackIterator table(_storage, PageType::RecordingTable);
    RecordingTableElement entry;
    for (const bool first : {true, false}) {
        if (!(first ? table.first() : table.last())) return true;
        if (!table.read(entry) || !namesTimelineRecord(entry)) return false;
    }
    return true;
}

uint64_t StorageCorruptChecker::lastItemIDOf(PageType type) {
    const std::optional<TrackListItem> track = _storage.trackRegistry().find(type);
    if (!track) return 0;
    // The last page records the ID of its last record in its header; a page that holds no
    // record of its own (an emptied pre-event page, or the tail of a frame nearly a page big)
    // leaves it to the pages before.
    try {
        Page page(&_storage.superBlock(), &_storage.pageCache());
        uint32_t number = track->lastPage();
        uint32_t checksum = track->lastPageChecksum();
        for (uint32_t steps = 0; number != 0 && steps <= _storage.superBlock().pageCount(); ++steps) {
            page.loadHeader(number, true);
            if (page.type() != type || page.checksum() != checksum) return 0;
            if (page.itemCount() != 0) return page.lastItemID();
            number = page.previous();
            checksum = page.previousChecksum();
        }
        return 0;
    } catch (const Exception&) {
        return 0;
    }
}

}  // namespace vorlan
