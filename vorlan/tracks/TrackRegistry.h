// The storage's in-memory copy of the super block's track list. The storage's track list
// operations change both, so the two stay in step. Guarded by its own mutex.
#pragma once

#include <optional>
#include <vector>

#include "vorlan/pager/PageType.h"
#include "vorlan/pager/TrackListItem.h"
#include "vorlan/thread/Mutex.h"

namespace vorlan {

class SuperBlock;

class TrackRegistry {
public:
    // Replaces the copy with the super block's list.
    void load(SuperBlock& superBlock);
    void clear();

    std::vector<TrackListItem> items();
    std::optional<TrackListItem> find(const PageType& type);
    bool hasTrack(const PageType& type);

    // The same rules as the super block's operations of the same names.
    void updateTrackLast(const PageType& type, uint32_t page, uint32_t checksum);
    void updateTrackFirst(const PageType& type, uint32_t page, uint32_t checksum);
    void removeTrack(const PageType& type);

private:
    Mutex _mutex;
    std::vector<TrackListItem> _items;
};

}  // namespace vorlan
