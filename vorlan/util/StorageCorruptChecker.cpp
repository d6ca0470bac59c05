/*
 * Decides whether an opened storage may be used, reading pages through the storage's page cache
 * and never writing. check() runs its checks in a fixed order and stops at the first that fails;
 * each failing check records a StorageFault through fail(), which returns false so that a check
 * can end with `return fail(...)`. The order is: a lost track list, a pending journal, the first
 * and last pages of every listed track, then the first and last timeline records against the
 * records they name, then the first and last recording table entries against the timeline.
 * nextItemID and the two record tests are also public, for use outside check().
 */
#include "vorlan/util/StorageCorruptChecker.h"

#include <algorithm>

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/util/PageRecords.h"
#include "vorlan/util/StorageUtility.h"
#include "vorlan/util/internal/LastPageCorrector.h"

namespace vorlan {

namespace {

// The cast lets %llu match a uint64_t on platforms where uint64_t is unsigned long.
unsigned long long wide(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

}  // namespace

// Replaces any fault kept before and always returns false.
bool StorageCorruptChecker::fail(const PageType& track, uint32_t page, std::string what) {
    _fault = StorageFault{track, page, std::move(what)};
    return false;
}

bool StorageCorruptChecker::check() {
    // Cleared first so that a fault from an earlier call does not outlive a check that now passes.
    _fault.reset();
    try {
        // The && stops at the first false, so at most one fault is kept and each later check runs
        // only on a storage that passed the earlier ones.
        return checkTrackListNotLost() && checkJournalIsEmpty() && checkTrackEnds() &&
               checkTimelineWithMedia() && checkRecordingTable();
    } catch (const Exception& e) {
        // A fault a check already recorded is kept; otherwise the exception becomes a fault with
        // no track and page 0, which text() prints as the bare message.
        if (!_fault) fail(PageType(), 0, std::string("the check stopped: ") + e.name() + ": " + e.message());
        return false;
    }
}

std::optional<StorageFault> StorageCorruptChecker::findRecordsOutsideTrackList() {
    SuperBlock& superBlock = _storage.superBlock();
    // With any listed track there is nothing to look for, so the scan over the whole file runs
    // only for an empty track list.
    if (superBlock.trackCount() != 0) return std::nullopt;
    const uint64_t size = _storage.deviceSize();
    const uint32_t pageCount = superBlock.pageCount();
    Page page(&superBlock, &_storage.pageCache());
    // Only the pages the file holds can have been written; the scan reads one sector each.
    for (uint32_t number = 1; number <= pageCount && superBlock.pageOffset(number) + Page::IndexData <= size;
         ++number) {
        try {
            // A page whose header cannot be read is skipped; it does not end the scan.
            page.loadHeader(number, true);
        } catch (const Exception&) {
            continue;
        }
        const PageType type = page.type();
        const bool recording = type == PageType::Media || type == PageType::PreEvent ||
                               type == PageType::Timeline || type == PageType::RecordingTable ||
                               type == PageType::Event || type == PageType::TextIn ||
                               type == PageType::Data || type == PageType::DataIndex;
        // A page stamped with another super block checksum, or one that holds no records, does not
        // count.
        if (!recording || page.superChecksum() != superBlock.checksum() || page.itemCount() == 0) continue;
        // The first such page is reported with no track, so text() reads "page N: holds ...".
        return StorageFault{
            PageType(), number,
            FormatableBuffer<256>("holds %u records of track %s of this storage, yet the track list is "
                                  "empty: the track list was lost",
                                  page.itemCount(), StorageFault::typeText(type).c_str())
                .text()};
    }
    return std::nullopt;
}

bool StorageCorruptChecker::checkTrackListNotLost() {
    std::optional<StorageFault> lost = findRecordsOutsideTrackList();
    if (!lost) return true;
    _fault = std::move(lost);
    return false;
}

bool StorageCorruptChecker::checkJournalIsEmpty() {
    // A listed journal's first page must itself be sound before its emptiness is judged.
    const std::optional<TrackListItem> journal = _storage.trackRegistry().find(PageType::Journal);
    if (journal && !checkListedPage(*journal, true)) return false;
    if (StorageUtility(_storage).isEmpty(PageType::Journal)) return true;
    return fail(PageType::Journal, 0,
                "a journal is pending: an open with correction (vorlan-repair) rolls it back");
}

// The steps run from the cheapest to those that need the page loaded: the range, the file size,
// the load, the type, both stamps, the records, the link.
bool StorageCorruptChecker::checkListedPage(const TrackListItem& item, bool first) {
    SuperBlock& superBlock = _storage.superBlock();
    const uint32_t number = first ? item.firstPage() : item.lastPage();
    const uint32_t checksum = first ? item.firstPageChecksum() : item.lastPageChecksum();
    const char* end = first ? "first" : "last";
    // Page 0 means the list names no page; valid numbers run from 1 to pageCount.
    if (number == 0 || number > superBlock.pageCount()) {
        return fail(
            item.type(), 0,
            FormatableBuffer<256>("the track list names page %u as the %s, outside the storage's pages 1..%u",
                                  number, end, superBlock.pageCount())
                .text());
    }
    const uint64_t size = _storage.deviceSize();
    // Tested before loading, so that a truncated file gets its own message instead of a read
    // exception.
    if (superBlock.pageOffset(number) + Page::IndexData > size) {
        return fail(
            item.type(), number,
            FormatableBuffer<256>("the track list names it as the %s page, but it lies past the end of the "
                                  "file (%llu bytes): the file is truncated",
                                  end, wide(size))
                .text());
    }
    Page page(&superBlock, &_storage.pageCache());
    try {
        page.load(number, true);
    } catch (const Exception& e) {
        return fail(
            item.type(), number,
            FormatableBuffer<256>("the %s page cannot be read: %s: %s", end, e.name(), e.message()).text());
    }
    if (page.type() != item.type()) {
        return fail(item.type(), number,
                    "the track list names it as the " + std::string(end) + " page, but it has the type '" +
                        StorageFault::typeText(page.type()) + "'");
    }
    // Example: a super block checksum 0x11223344 and a page stamp 0x44332211 match once swapped,
    // so the page was written in the other byte order and the marker is blamed; this runs before
    // the plain stamp test so that this message wins.
    if (page.superChecksum() != superBlock.checksum() &&
        __builtin_bswap32(page.superChecksum()) == superBlock.checksum()) {
        return fail(item.type(), number,
                    std::string("the ") + end +
                        " page reads in the other byte order than the super block's endian marker says: the "
                        "marker is damaged");
    }
    if (page.superChecksum() != superBlock.checksum()) {
        return fail(
            item.type(), number,
            FormatableBuffer<256>("the %s page carries the super block stamp 0x%08X of another format, not "
                                  "0x%08X",
                                  end, page.superChecksum(), superBlock.checksum())
                .text());
    }
    // The page's own stamp against the one the track list keeps for this end.
    if (page.checksum() != checksum) {
        return fail(item.type(), number,
                    FormatableBuffer<256>("the %s page carries the stamp 0x%08X, the track list keeps 0x%08X",
                                          end, page.checksum(), checksum)
                        .text());
    }
    // The tracks start reading and writing at these pages: what their headers announce must be
    // records of the kind, inside the page.
    if (PageRecords::isKnown(item.type())) {
        // PageRecords decodes every record the header announces; problem() supplies the rest of
        // the sentence.
        PageRecords records(item.type());
        if (!records.read(page))
            return fail(item.type(), number, std::string("the ") + end + " page " + records.problem());
    }
    // A listed last page that links on was followed by a page the super block never named,
    // which may never have been written: a reader would follow the link. Pre-event pages
    // reach the device without a super block: the listed page may link on to one written
    // since the last commit, which the next page appended replaces.
    const bool last = !first || item.firstPage() == item.lastPage();
    // Either a next page number or a next stamp other than the invalid marker counts as a link.
    const bool linksOn = page.next() != 0 || page.nextChecksum() != Page::InvalidPageChecksum;
    if (last && linksOn && item.type() != PageType::PreEvent) {
        return fail(
            item.type(), number,
            FormatableBuffer<256>("the last page links on to page %u: the track list does not name the "
                                  "chain's end",
                                  page.next())
                .text());
    }
    return true;
}

bool StorageCorruptChecker::checkTrackEnds() {
    for (const TrackListItem& item : _storage.trackRegistry().items()) {
        if (!checkListedPage(item, true)) return false;
        // A one-page chain is checked once, as its first page, which includes the link test.
        if (item.firstPage() != item.lastPage() && !checkListedPage(item, false)) return false;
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
        // These tracks hold no recording, so their IDs do not count.
        if (type == PageType::FreePageList || type == PageType::Journal || type == PageType::Log ||
            type == PageType::Info || type == PageType::Bad) {
            continue;
        }
        // Example: base 100, last timeline ID 250, last media ID 260 gives 261; an empty or
        // unreadable track yields 0 + 1 and so cannot lower a base of 1 or more.
        next = std::max(next, lastItemIDOf(type) + 1);
    }
    return next;
}

bool StorageCorruptChecker::holdsIndexedRecord(const TimelineElement& entry) {
    const uint16_t kind = entry.mediaType();
    // Video and audio frames may lie in media or pre-event pages; text-in and data records only in
    // pages of their own kind.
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
        // The offset must fall between the page's first and last item offsets; an empty page or a
        // page of another format holds nothing to name.
        if (!typeMatches || page.superChecksum() != _storage.superBlock().checksum() ||
            page.itemCount() == 0 || at.offset() < page.firstItemOffset() ||
            at.offset() > page.lastItemOffset()) {
            return false;
        }
        // A reader for the page's kind decodes the record at the offset, and only a matching item
        // ID counts; any read exception means false.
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
    // The loop runs twice, first on the oldest record, then on the newest; a one-record timeline
    // is checked twice.
    for (const bool first : {true, false}) {
        const char* which = first ? "first" : "last";
        // An empty timeline passes.
        if (!(first ? timeline.first() : timeline.last())) return true;
        if (!timeline.read(entry)) {
            return fail(PageType::Timeline, timeline.position().pageNumber(),
                        FormatableBuffer<256>("the %s record cannot be read", which).text());
        }
        const uint16_t kind = entry.mediaType();
        if (kind != MediaType::Video && kind != MediaType::Audio && kind != MediaType::TextIn &&
            kind != MediaType::Data) {
            // An unknown kind is traced and passed over, not reported, although holdsIndexedRecord
            // would call it missing.
            trace("[%s,%s,%d] unknown element [%d]\n", "StorageCorruptChecker", "checkTimelineWithMedia",
                  __LINE__, static_cast<int>(kind));
            continue;
        }
        if (!holdsIndexedRecord(entry)) {
            return fail(
                PageType::Timeline, timeline.position().pageNumber(),
                FormatableBuffer<256>("the %s record (item ID %llu) names the record at (%u, %u), which is "
                                      "not there",
                                      which, wide(entry.mediaID()), entry.mediaPosition().pageNumber(),
                                      entry.mediaPosition().offset())
                    .text());
        }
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
        // Example: a start entry with ID 40 needs a timeline record with ID 40 exactly; its stop
        // entry, also ID 40, passes when it names a record with ID 57.
        return stopEntry ? indexed.mediaID() >= entry.mediaID() : indexed.mediaID() == entry.mediaID();
    } catch (const Exception&) {
        return false;
    }
}

bool StorageCorruptChecker::checkRecordingTable() {
    TrackIterator table(_storage, PageType::RecordingTable);
    RecordingTableElement entry;
    for (const bool first : {true, false}) {
        const char* which = first ? "first" : "last";
        // An empty table passes; otherwise the same first-then-last pattern as for the timeline.
        if (!(first ? table.first() : table.last())) return true;
        if (!table.read(entry)) {
            return fail(PageType::RecordingTable, table.position().pageNumber(),
                        FormatableBuffer<256>("the %s entry cannot be read", which).text());
        }
        if (!namesTimelineRecord(entry)) {
            return fail(
                PageType::RecordingTable, table.position().pageNumber(),
                FormatableBuffer<256>("the %s entry (item ID %llu) names the timeline at (%u, %u), which "
                                      "holds no record with its ID",
                                      which, wide(entry.mediaID()), entry.timelinePos().pageNumber(),
                                      entry.timelinePos().offset())
                    .text());
        }
    }
    return true;
}

// Returns 0 for an unlisted track, a chain where no page from the end backward holds records, a
// cursor that stops moving, or a read exception.
uint64_t StorageCorruptChecker::lastItemIDOf(PageType type) {
    const std::optional<TrackListItem> track = _storage.trackRegistry().find(type);
    if (!track) return 0;
    // The last page records the ID of its last record in its header; a page that holds no
    // record of its own (an emptied pre-event page, or the tail of a frame nearly a page big)
    // leaves it to the pages before.
    try {
        Page page(&_storage.superBlock(), &_storage.pageCache());
        ChainCursor cursor(_storage.superBlock(), type);
        ChainCursor::Outcome outcome =
            cursor.enter(page, track->lastPage(), track->lastPageChecksum(), ChainCursor::Load::Header, true);
        while (outcome == ChainCursor::Outcome::Moved) {
            if (page.itemCount() != 0) return page.lastItemID();
            // Example: an emptied pre-event last page steps back to the page before; if that one's
            // last ID is 88, the result is 88.
            outcome = cursor.step(page, ChainCursor::Direction::Backward);
        }
        return 0;
    } catch (const Exception&) {
        return 0;
    }
}

}  // namespace vorlan
