#include "vorlan/util/StorageInspector.h"

#include "foundation/Exception.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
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
    uint32_t firstFilled = 0;
    uint32_t lastFilled = 0;
    ChainWalker walker(_storage, item, ChainWalker::Load::Header);
    while (walker.next()) {
        Page& page = walker.page();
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
    summary.stoppedBy = walker.fault();
    if (firstFilled != 0 && PageRecords::isKnown(item.type())) {
        readTime(item, firstFilled, false, summary.firstDateTime);
        readTime(item, lastFilled, true, summary.lastDateTime);
    }
    return summary;
}

bool StorageInspector::readTime(const TrackListItem& item, uint32_t pageNumber, bool last, DateTime& into) {
    Page page(&_storage.superBlock(), &_storage.pageCache());
    PageRecords records(item.type());
    try {
        page.load(pageNumber, true);
    } catch (const Exception&) {
        return false;
    }
    if (!records.read(page) || records.records().empty()) return false;
    into = last ? records.records().back().dateTime : records.records().front().dateTime;
    return true;
}

}  // namespace vorlan
