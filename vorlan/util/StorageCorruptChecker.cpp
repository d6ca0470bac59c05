#include "vorlan/util/StorageCorruptChecker.h"

#include <algorithm>

#include "foundation/SystemException.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/util/StorageUtility.h"

namespace vorlan {

bool StorageCorruptChecker::check() {
    try {
        return checkJournalIsEmpty() && checkTrackEnds();
    } catch (const VorlanException&) {
        return false;
    } catch (const SystemException&) {
        return false;
    }
}

bool StorageCorruptChecker::checkJournalIsEmpty() { return StorageUtility(_storage).isEmpty(PageType::Journal); }

bool StorageCorruptChecker::checkTrackEnds() {
    StorageUtility utility(_storage);
    Page page(&_storage.superBlock(), &_storage.pageCache());
    for (const TrackListItem& item : _storage.trackRegistry().items()) {
        utility.loadPage(&page, item.type(), item.firstPage(), item.firstPageChecksum(), true);
        if (item.firstPage() == item.lastPage()) {
            if (page.next() != 0 || page.nextChecksum() != Page::InvalidPageChecksum) return false;
        } else {
            utility.loadPage(&page, item.type(), item.lastPage(), item.lastPageChecksum(), true);
        }
    }
    return true;
}

uint64_t StorageCorruptChecker::nextItemID() {
    SuperBlock& superBlock = _storage.superBlock();
    const uint64_t base = superBlock.itemIDBase();
    const std::optional<TrackListItem> timeline = _storage.trackRegistry().find(PageType::Timeline);
    if (!timeline) return base;
    // The last timeline page records the ID of its last record in its header.
    try {
        Page page(&superBlock, &_storage.pageCache());
        page.loadHeader(timeline->lastPage(), true);
        if (page.type() != PageType::Timeline || page.checksum() != timeline->lastPageChecksum() ||
            page.itemCount() == 0) {
            return base;
        }
        return std::max(base, page.lastItemID() + 1);
    } catch (const Exception&) {
        return base;
    }
}

}  // namespace vorlan
