/*
 * Keeps a copy of the super block's track list that many threads can read. Each method holds the
 * registry's mutex for its whole body, and items and find return copies, so callers keep a stable
 * view after the lock is released. load takes the super block's mutex after the registry's own.
 */
#include "vorlan/tracks/TrackRegistry.h"

#include <algorithm>

#include "vorlan/pager/SuperBlock.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

void TrackRegistry::load(SuperBlock& superBlock) {
    MutexLock lock(_mutex);
    MutexLock superBlockLock(superBlock.mutex());
    _items.clear();
    // Capped so that a damaged count in the super block cannot read entries past the list's end.
    const uint32_t count = std::min(superBlock.trackCount(), SuperBlock::MaxTrackCount);
    for (uint32_t i = 0; i < count; ++i) _items.push_back(superBlock.item(i));
}

void TrackRegistry::clear() {
    MutexLock lock(_mutex);
    _items.clear();
}

std::vector<TrackListItem> TrackRegistry::items() {
    MutexLock lock(_mutex);
    return _items;
}

std::optional<TrackListItem> TrackRegistry::find(const PageType& type) {
    MutexLock lock(_mutex);
    for (const TrackListItem& item : _items) {
        if (item.type() == type) return item;
    }
    return std::nullopt;
}

bool TrackRegistry::hasTrack(const PageType& type) {
    // Goes through find, so the lock is taken once.
    return find(type).has_value();
}

void TrackRegistry::updateTrackLast(const PageType& type, uint32_t page, uint32_t checksum) {
    MutexLock lock(_mutex);
    for (TrackListItem& item : _items) {
        if (item.type() == type) {
            item.setLast(page, checksum);
            return;
        }
    }
    // An unknown type gets a new entry whose first and last page are both this page;
    // updateTrackFirst ignores unknown types.
    _items.emplace_back(type, TrackListItem::DefaultFlags, page, page, checksum, checksum);
}

void TrackRegistry::updateTrackFirst(const PageType& type, uint32_t page, uint32_t checksum) {
    MutexLock lock(_mutex);
    for (TrackListItem& item : _items) {
        if (item.type() == type) {
            item.setFirst(page, checksum);
            return;
        }
    }
}

void TrackRegistry::removeTrack(const PageType& type) {
    MutexLock lock(_mutex);
    auto found = std::find_if(_items.begin(), _items.end(),
                              [&](const TrackListItem& item) { return item.type() == type; });
    // Only the first entry of the type is removed.
    if (found != _items.end()) _items.erase(found);
}

}  // namespace vorlan
