#include "vorlan/tracks/MediaOverwritePreparer.h"

#include "vorlan/FreePageIntervalList.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"

namespace vorlan {

uint32_t MediaOverwritePreparer::complete(uint64_t before, FreePageIntervalList& toFree) {
    if (_storage == nullptr) return 0;
    const std::optional<TrackListItem> item = _storage->trackRegistry().find(PageType::Media);
    if (!item) return 0;

    Page page(&_storage->superBlock(), &_storage->pageCache());
    FreePageIntervalList passed(_storage->pageCount());
    // The last page is the one being written: only the cache has it as it is now. The cursor
    // refuses a page that does not continue the chain and bounds the walk: a damaged chain is
    // left alone.
    auto loadOf = [&](uint32_t number) {
        return number == item->lastPage() ? ChainCursor::Load::Whole : ChainCursor::Load::Header;
    };
    ChainCursor cursor(_storage->superBlock(), PageType::Media);
    ChainCursor::Outcome outcome =
        cursor.enter(page, item->firstPage(), item->firstPageChecksum(), loadOf(item->firstPage()), true);
    while (outcome == ChainCursor::Outcome::Moved) {
        const uint32_t number = page.pageNumber();
        if (page.itemCount() > 0 && page.lastItemID() >= before) {
            for (const FreePageListItem& interval : passed) toFree.add(interval.first(), interval.last());
            return number;
        }
        passed.add(number);
        outcome = cursor.step(page, page, ChainCursor::Direction::Forward, loadOf(page.next()), true);
    }
    // Every page is older than `before` (the whole track goes): all of them are freed, and no
    // page stays as the first. A chain that loops is left alone.
    if (outcome == ChainCursor::Outcome::End) {
        for (const FreePageListItem& interval : passed) toFree.add(interval.first(), interval.last());
    }
    return 0;
}

}  // namespace vorlan
