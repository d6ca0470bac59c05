// Decides, without changing a byte, whether an opened storage may be used: no journal is
// pending, and every chain the track list names starts and ends at pages that carry the
// recorded stamps, its last page linking on to nothing (a pre-event page may), the first and
// last timeline records name records their tracks hold, and the first and last recording table
// entries name timeline records that carry their item IDs.
//
// Bound to one storage, which must outlive it.
#pragma once

#include <cstdint>

#include "vorlan/pager/PagePosition.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {

class Storage;
class RecordingTableElement;
class TimelineElement;

class StorageCorruptChecker {
public:
    explicit StorageCorruptChecker(Storage& storage) : _storage(storage) {}

    // True when every check holds; a VorlanException or SystemException on the way means false.
    bool check();
    // The item ID after the last one the timeline indexes or the pre-event track holds, or the
    // super block's item ID base when both are empty (or unreadable).
    uint64_t nextItemID();
    // Whether the record that a timeline record names is at the place it names, with its item ID;
    // false for a kind the timeline does not index.
    bool holdsIndexedRecord(const TimelineElement& entry);
    // Whether a recording table entry names a timeline record that carries its item ID (a stop
    // entry: the newest record at the stop, at least as new as the entry it closes).
    bool namesTimelineRecord(const RecordingTableElement& entry);

private:
    // The ID in the header of the track's last page; 0 when there is none or it cannot be read.
    uint64_t lastItemIDOf(PageType type);
    bool checkJournalIsEmpty();
    bool checkTrackEnds();
    // The first and last timeline records name records that their tracks hold.
    bool checkTimelineWithMedia();
    // The first and last recording table entries name timeline records with their item IDs.
    bool checkRecordingTable();

    Storage& _storage;
};

}  // namespace vorlan
