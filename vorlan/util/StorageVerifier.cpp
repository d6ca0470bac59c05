/*
 * Checks a storage's tracks against what their headers and records claim, and reports the first
 * inconsistency as a StorageFault that names the track, the page and an explanation. verify
 * rejects a track list that names a type twice, then walks each listed chain with verifyTrack,
 * recording a TrackSummary per track and the page numbers of the media and pre-event tracks. Only
 * after that does verifyTimelineReferences check that each video or audio timeline record points
 * at a matching media record on one of those pages. The first fault ends verification; nullopt
 * means every check passed.
 */
#include "vorlan/util/StorageVerifier.h"

#include <algorithm>

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/util/ChainWalker.h"
#include "vorlan/util/PageRecords.h"

namespace vorlan {
namespace {

using Text = FormatableBuffer<256>;

unsigned long long wide(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

StorageFault faultIn(const PageType& track, uint32_t page, std::string what) {
    return StorageFault{track, page, std::move(what)};
}

// Builds the fault text shared by both truncation checks in verifyTrack.
std::string truncated(uint64_t end, uint64_t fileSize) {
    return Text("its records reach byte %llu of the file, which ends at byte %llu: the file is truncated",
                wide(end), wide(fileSize))
        .text();
}

}  // namespace

// Both collections are cleared so they describe only this run; _summaries gains one entry per
// track verified without a fault.
std::optional<StorageFault> StorageVerifier::verify() {
    _summaries.clear();
    _mediaPages.clear();
    const std::vector<TrackListItem> items = _storage.trackRegistry().items();
    for (size_t i = 0; i < items.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            // Every reader takes the first entry of a type; the chain of a second one is lost.
            if (items[j].type() == items[i].type()) {
                return faultIn(
                    items[i].type(), 0,
                    Text("the track list names this track twice (entries %zu and %zu)", j, i).text());
            }
        }
        if (std::optional<StorageFault> fault = verifyTrack(items[i])) return fault;
    }
    // The reference check runs after the loop because it needs _mediaPages filled from every media
    // and pre-event chain. Since duplicate types were rejected above, there is at most one
    // timeline entry.
    for (const TrackListItem& item : items) {
        if (item.type() == PageType::Timeline) return verifyTimelineReferences(item);
    }
    return std::nullopt;
}

std::optional<StorageFault> StorageVerifier::verifyTrack(const TrackListItem& item) {
    const PageType& type = item.type();
    TrackSummary summary;
    summary.type = type;
    std::optional<PageRecords> records;
    // Types that PageRecords cannot decode are walked for header counts and IDs only.
    if (PageRecords::isKnown(type)) records.emplace(type);
    const uint64_t deviceSize = _storage.deviceSize();
    SuperBlock& superBlock = _storage.superBlock();

    bool anyRecord = false;
    uint64_t lastID = 0;
    uint64_t spill = 0;
    uint32_t spillFrom = 0;
    ChainWalker walker(_storage, item, ChainWalker::Load::Whole);
    while (walker.next()) {
        Page& page = walker.page();
        const uint32_t number = page.pageNumber();
        // Kept pre-event frames are indexed where they were written.
        if (type == PageType::Media || type == PageType::PreEvent) _mediaPages.insert(number);
        if (!records) {
            if (page.itemCount() == 0) continue;
            summary.recordCount += page.itemCount();
            if (summary.firstItemID == 0) summary.firstItemID = page.firstItemID();
            summary.lastItemID = page.lastItemID();
            continue;
        }

        // Records that lie past the end of the file read as zeros: that the file was cut short is
        // the fault to report, not what the zeros look like.
        const uint64_t announced =
            std::max<uint64_t>(page.firstItemOffset(),
                               page.itemCount() != 0 ? uint64_t{page.lastItemOffset()} + page.itemSize() : 0);
        // Only an announced end that fits within the page is compared with the file size. Example:
        // a page at file offset 8192 whose last record starts at offset 900 with item size 64
        // announces 964 bytes; in a 9000-byte file it is reported truncated at byte 9156.
        if (announced <= superBlock.pageSize() && superBlock.pageOffset(number) + announced > deviceSize) {
            return faultIn(type, number, truncated(superBlock.pageOffset(number) + announced, deviceSize));
        }
        // A page that PageRecords cannot decode ends verification with its problem text.
        if (!records->read(page)) return faultIn(type, number, records->problem());
        // The first page may begin with the tail of a record whose head was removed with the
        // page before it; so may a pre-event page whose predecessor was dropped, after a page
        // whose last record does not run on. Any other page begins exactly where its
        // predecessor's last payload ends.
        const bool orphanedTail = type == PageType::PreEvent && spill == 0;
        // Example: if page 12's last payload spills 200 bytes, the next page's first record must
        // start at Page::IndexData + 200.
        if (records->isVariableSize() && !walker.isFirstPage() && !orphanedTail &&
            page.firstItemOffset() != Page::IndexData + spill) {
            return faultIn(
                type, number,
                Text("its first record starts at offset %u, but the %llu payload bytes that page %u "
                     "continues into it end at offset %llu",
                     page.firstItemOffset(), wide(spill), spillFrom, wide(Page::IndexData + spill))
                    .text());
        }
        // The end of the bytes the decoded records use is compared with the file size again.
        const uint64_t end = superBlock.pageOffset(number) + records->usedEnd();
        if (end > deviceSize) return faultIn(type, number, truncated(end, deviceSize));
        const std::vector<PageRecords::Record>& list = records->records();
        if (!list.empty()) {
            // The header's first and last IDs must equal those of the first and last decoded
            // records.
            if (list.front().itemID != page.firstItemID() || list.back().itemID != page.lastItemID()) {
                return faultIn(type, number,
                               Text("its header gives the item IDs %llu..%llu, its records hold %llu..%llu",
                                    wide(page.firstItemID()), wide(page.lastItemID()),
                                    wide(list.front().itemID), wide(list.back().itemID))
                                   .text());
            }
            for (const PageRecords::Record& record : list) {
                // IDs must rise across the whole track, page after page. A type without rising IDs
                // may also repeat the previous ID: 7 after 7 passes only for such a type, while 6
                // after 7 never passes.
                const bool inOrder = !anyRecord || record.itemID > lastID ||
                                     (!records->hasRisingIDs() && record.itemID == lastID);
                if (!inOrder) {
                    return faultIn(
                        type, number,
                        Text("the record at offset %u has the item ID %llu, after the item ID %llu: the "
                             "IDs do not ascend",
                             record.offset, wide(record.itemID), wide(lastID))
                            .text());
                }
                // The summary's first ID and time come from the track's first record; its last ID
                // and time come from the latest record seen.
                if (!anyRecord) {
                    summary.firstItemID = record.itemID;
                    summary.firstDateTime = record.dateTime;
                }
                anyRecord = true;
                lastID = record.itemID;
                summary.lastItemID = record.itemID;
                summary.lastDateTime = record.dateTime;
            }
            summary.recordCount += list.size();
        }
        // The spill of this page's last record feeds the next page's start check and the
        // end-of-track check.
        spill = records->spill();
        spillFrom = number;
    }
    // A fault the walker met on the chain itself is reported after the pages it did deliver.
    if (walker.fault()) return walker.fault();
    // A pre-event record may run on into a page written since the last commit; the next open
    // cuts it.
    if (spill != 0 && !walker.endedBeforeUnlistedPages()) {
        return faultIn(
            type, spillFrom,
            Text("its last record's payload runs %llu bytes on past the page, but the track ends there",
                 wide(spill))
                .text());
    }
    // pagesWalked counts every page the walker delivered, including those of types that only fed
    // the header summary.
    summary.pageCount = walker.pagesWalked();
    _summaries.push_back(summary);
    return std::nullopt;
}

std::optional<StorageFault> StorageVerifier::verifyTimelineReferences(const TrackListItem& timeline) {
    const PageType& type = timeline.type();
    PageRecords timelineRecords(type);
    TimelineElement entry;
    Page mediaPage(&_storage.superBlock(), &_storage.pageCache());
    PageRecords mediaRecords(PageType::Media);

    ChainWalker walker(_storage, timeline, ChainWalker::Load::Whole);
    while (walker.next()) {
        Page& page = walker.page();
        const uint32_t number = page.pageNumber();
        if (!timelineRecords.read(page)) return faultIn(type, number, timelineRecords.problem());
        for (const PageRecords::Record& record : timelineRecords.records()) {
            try {
                entry.read(page.buffer(), record.offset);
            } catch (const Exception& e) {
                return faultIn(
                    type, number,
                    Text("holds no readable record at offset %u: %s", record.offset, e.message()).text());
            }
            // Text-in and data records are indexed too, but not in the media track.
            if (entry.mediaType() != MediaType::Video && entry.mediaType() != MediaType::Audio) continue;

            const PagePosition& at = entry.mediaPosition();
            Text named("the record at offset %u (item ID %llu) names the media record at page %u offset %u",
                       record.offset, wide(entry.mediaID()), at.pageNumber(), at.offset());
            // A media position must lie on a page collected from the media or pre-event chain.
            if (!_mediaPages.contains(at.pageNumber())) {
                return faultIn(
                    type, number,
                    std::string(named.text()) + ", a page of neither the media nor the pre-event track");
            }
            // mediaPage keeps the last media page read, so consecutive references to the same page
            // load and decode it only once.
            if (mediaPage.pageNumber() != at.pageNumber()) {
                try {
                    mediaPage.load(at.pageNumber(), true);
                } catch (const Exception& e) {
                    return faultIn(type, number,
                                   std::string(named.text()) + ", which cannot be read: " + e.message());
                }
                if (!mediaRecords.read(mediaPage)) {
                    return faultIn(PageType::Media, at.pageNumber(), mediaRecords.problem());
                }
            }
            const std::vector<PageRecords::Record>& media = mediaRecords.records();
            // Binary search on offset, which relies on records() listing a page's records in
            // ascending offset order; an exact offset match is required.
            const auto found = std::lower_bound(media.begin(), media.end(), at.offset(),
                                                [](const PageRecords::Record& candidate, uint32_t offset) {
                                                    return candidate.offset < offset;
                                                });
            if (found == media.end() || found->offset != at.offset()) {
                return faultIn(type, number, std::string(named.text()) + ", where no media record starts");
            }
            // The record found must carry the timeline record's media ID and exactly its stated
            // size.
            if (found->itemID != entry.mediaID()) {
                return faultIn(type, number,
                               std::string(named.text()) +
                                   Text(", which has the item ID %llu", wide(found->itemID)).text());
            }
            if (found->size != entry.mediaSize()) {
                return faultIn(
                    type, number,
                    std::string(named.text()) + Text(" and gives its size as %u bytes, but it takes %u",
                                                     entry.mediaSize(), found->size)
                                                    .text());
            }
        }
    }
    // Returns nullopt unless the walker met a fault on the timeline chain.
    return walker.fault();
}

}  // namespace vorlan
