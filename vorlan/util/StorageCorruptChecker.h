// Decides, without changing a byte, whether an opened storage may be used: no journal is
// pending, and every chain the track list names starts and ends at pages that carry the
// recorded stamps (a single-page chain also has no successor). The checks between the tracks'
// records (timeline against media, recording table against timeline) join as those tracks do.
//
// Bound to one storage, which must outlive it.
#pragma once

#include <cstdint>

namespace vorlan {

class Storage;

class StorageCorruptChecker {
public:
    explicit StorageCorruptChecker(Storage& storage) : _storage(storage) {}

    // True when every check holds; a VorlanException or SystemException on the way means false.
    bool check();
    // The item ID after the last one the timeline indexes, or the super block's item ID base when
    // the timeline is empty (or unreadable).
    uint64_t nextItemID();

private:
    bool checkJournalIsEmpty();
    bool checkTrackEnds();

    Storage& _storage;
};

}  // namespace vorlan
