#include "vorlan/tracks/MediaOverwritePreparer.h"

#include "foundation/Exception.h"
#include "vorlan/FreePageIntervalList.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"

namespace vorlan {

uint32_t MediaOverwritePreparer::complete(uint64_t before, FreePageIntervalList& toFree) {
    if (_storage == nullptr) return 0;
    const std::optional<TrackListItem> item = _storage->trackRegistry().find(PageType::Media);
    if (!item) return 0;

    Page page(&_storage->superBlock(), &_storage->pageCache());
    FreePageIntervalList passed(_storage->pageCount());
    uint32_t number = item->firstPage();
    uint32_t expectedChecksum = item->firstPageChecksum();
    // Never more steps than the storage has pages: a damaged chain cannot loop forever.
    for (uint32_t steps = 0; number != 0 && steps <= _storage->pageCount(); ++steps) {
        try {
            // The last page is the one being written: only the cache has it as it is now.
            if (number == item->lastPage()) {
                page.load(number, true);
            } else {
                page.loadHeader(number, true);
            }
        } catch (const Exception&) {
            return 0;
        }
        if (page.type() != PageType::Media || page.checksum() != expectedChecksum) return 0;
        if (page.itemCount() > 0 && page.lastItemID() >= before) {
            for (const FreePageListItem& interval : passed) toFree.add(interval.first(), interval.last());
            return number;
        }
        passed.add(number);
        expectedChecksum = page.nextChecksum();
        number = page.next();
    }
    // Every page is older than `before` (the whole track goes): all of them are freed, and no
    // page stays as the first. A chain that loops is left alone.
    if (number == 0) {
        for (const FreePageListItem& interval : passed) toFree.add(interval.first(), interval.last());
    }
    return 0;
}

}  // namespace vorlan
