/*
 * Moves a storage from version 2 to 3 by listing the super block's free page number as the head of
 * a FreePageList track, stamped with that page's current checksum, and then raising the stored
 * version. A storage not exactly one version below 3 is refused.
 */
#include "vorlan/util/StorageMigratorV3.h"

#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/TrackListItem.h"

namespace vorlan {

bool StorageMigratorV3::migrate(Storage& storage) {
    SuperBlock& superBlock = storage.superBlock();
    if (superBlock.version() + 1 != targetVersion()) return false;
    const uint32_t freePage = superBlock.freePageNumber();
    // When the track already exists or the free page number is 0, only the version changes.
    if (!storage.trackRegistry().hasTrack(PageType::FreePageList) && freePage != 0) {
        Page page(&superBlock, &storage.pageCache());
        page.loadHeader(freePage);
        const uint32_t checksum = page.checksum();
        page.release();
        superBlock.addTrack(PageType::FreePageList, TrackListItem::DefaultFlags, freePage, checksum);
        // Reloading the registry lets later lookups during this open see the new entry.
        storage.trackRegistry().load(superBlock);
    }
    superBlock.setVersion(targetVersion());
    return true;
}

}  // namespace vorlan
