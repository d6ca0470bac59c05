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
            // Pre-event pages reach the device without a super block: the listed page may link on
            // to one written since the last commit, which the next page appended replaces.
            const bool linksOn = page.next() != 0 || page.nextChecksum() != Page::InvalidPageChecksum;
            if (linksOn && item.type() != PageType::PreEvent) return false;
        } else {
            utility.loadPage(&page, item.type(), item.lastPage(), item.lastPageChecksum(), true);
        }
    }
    return true;
}

uint64_t StorageCorruptChecker::nextItemID() {
    const uint64_t base = _storage.superBlock().itemIDBase();
    // Pre-event frames take their IDs when written but reach the timeline only if an event
    // claims them: the chain's last page may hold IDs beyond the timeline's, and handing them
    // out again would break the chain's ascending order.
    return std::max({base, lastItemIDOf(PageType::Timeline) + 1, lastItemIDOf(PageType::PreEvent) + 1});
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
