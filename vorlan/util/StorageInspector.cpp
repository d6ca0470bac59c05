/*
 * Reads an open storage without changing it. summarize walks each listed chain header by header,
 * adding up item counts and taking the item IDs of the first and last pages that hold records;
 * only then, and only for kinds PageRecords can decode, does it load those two pages whole for
 * their times. info and logMessages read the INFO chain and the single LOG page the track list
 * names, returning what they could read and naming the trouble in `problem`.
 */
#include "vorlan/util/StorageInspector.h"

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/CircularPage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/tracks/InfoTrack.h"
#include "vorlan/util/ChainWalker.h"
#include "vorlan/util/PageRecords.h"

namespace vorlan {

std::vector<TrackSummary> StorageInspector::summarize() {
    std::vector<TrackSummary> summaries;
    for (const TrackListItem& item : _storage.trackRegistry().items()) summaries.push_back(summarize(item));
    return summaries;
}

TrackSummary StorageInspector::summarize(const TrackListItem& item) {
    TrackSummary summary;
    summary.type = item.type();
    // 0 stands for no page with records seen yet.
    uint32_t firstFilled = 0;
    uint32_t lastFilled = 0;
    ChainWalker walker(_storage, item, ChainWalker::Load::Header);
    while (walker.next()) {
        Page& page = walker.page();
        // Example: pages holding 0, 3 and 5 records give a count of 8, the first ID from the
        // second page and the last ID from the third; the empty page still counts in pageCount.
        if (page.itemCount() == 0) continue;
        summary.recordCount += page.itemCount();
        if (firstFilled == 0) {
            firstFilled = page.pageNumber();
            summary.firstItemID = page.firstItemID();
        }
        lastFilled = page.pageNumber();
        summary.lastItemID = page.lastItemID();
    }
    summary.pageCount = walker.pagesWalked();
    // Where the walk broke off, if it did; the sums cover only the pages before.
    summary.stoppedBy = walker.fault();
    if (firstFilled != 0 && PageRecords::isKnown(item.type())) {
        // A failed read leaves that time as it was.
        readTime(item, firstFilled, false, summary.firstDateTime);
        readTime(item, lastFilled, true, summary.lastDateTime);
    }
    return summary;
}

std::map<std::string, std::string> StorageInspector::info(std::string& problem) {
    problem.clear();
    std::map<std::string, std::string> map;
    const std::optional<TrackListItem> item = _storage.trackRegistry().find(PageType::Info);
    if (!item) return map;
    ChainWalker walker(_storage, *item, ChainWalker::Load::Whole);
    while (walker.next()) {
        try {
            InfoTrack::readRecords(walker.page(), map);
        } catch (const Exception& e) {
            problem = FormatableBuffer<256>("page %u: %s", walker.page().pageNumber(), e.message()).text();
            // The keys read before the bad page are returned with the problem.
            return map;
        }
    }
    // A chain that breaks after its good pages still returns their keys, with the break as the
    // problem.
    if (walker.fault()) problem = walker.fault()->text();
    return map;
}

std::vector<LogTrack::Message> StorageInspector::logMessages(std::string& problem) {
    problem.clear();
    const std::optional<TrackListItem> item = _storage.trackRegistry().find(PageType::Log);
    if (!item) return {};
    CircularPage page(&_storage.superBlock(), &_storage.pageCache());
    try {
        // Only the listed last page is read, and its type and stamp must match the list before it
        // is read as a ring.
        page.load(item->lastPage(), true);
        if (page.type() != PageType::Log || page.checksum() != item->lastPageChecksum()) {
            problem =
                FormatableBuffer<256>("page %u is not the LOG page the track list names", item->lastPage())
                    .text();
            return {};
        }
        return LogTrack::readMessages(page);
    } catch (const Exception& e) {
        problem = FormatableBuffer<256>("page %u: %s", item->lastPage(), e.message()).text();
        return {};
    }
}

bool StorageInspector::readTime(const TrackListItem& item, uint32_t pageNumber, bool last, DateTime& into) {
    Page page(&_storage.superBlock(), &_storage.pageCache());
    PageRecords records(item.type());
    try {
        page.load(pageNumber, true);
    } catch (const Exception&) {
        return false;
    }
    // A page without decodable records leaves `into` untouched.
    if (!records.read(page) || records.records().empty()) return false;
    into = last ? records.records().back().dateTime : records.records().front().dateTime;
    return true;
}

}  // namespace vorlan
