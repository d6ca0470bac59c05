// Decides, without changing a byte, whether an opened storage may be used: no journal is
// pending, and every chain the track list names starts and ends at pages that carry the
// recorded stamps, its last page linking on to nothing (a pre-event page may), the first and
// last timeline records name records their tracks hold, and the first and last recording table
// entries name timeline records that carry their item IDs. Nor may the track list be empty while
// pages of this storage hold records (a zeroed track list: a writer would start again at page 1,
// over what was recorded). The first rule that fails is kept as a fault that names it.
//
// Bound to one storage, which must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vorlan/pager/PagePosition.h"
#include "vorlan/pager/PageType.h"
#include "vorlan/util/StorageFault.h"

namespace vorlan {

class Storage;
class RecordingTableElement;
class TimelineElement;
class TrackListItem;

class StorageCorruptChecker {
public:
    explicit StorageCorruptChecker(Storage& storage) : _storage(storage) {}

    // True when every check holds; an exception on the way means false.
    bool check();
    // Why the last check() failed.
    const std::optional<StorageFault>& fault() const { return _fault; }
    // A page of this storage that holds records while the track list is empty, or none. Reads
    // the header of every page the file holds, only when the track list is empty.
    std::optional<StorageFault> findRecordsOutsideTrackList();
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
    bool fail(const PageType& track, uint32_t page, std::string what);
    bool checkTrackListNotLost();
    bool checkJournalIsEmpty();
    // The page the track list names as the item's first (last) lies in the storage and the file
    // and is that page; a last page links on to nothing (a pre-event page may).
    bool checkListedPage(const TrackListItem& item, bool first);
    bool checkTrackEnds();
    // The first and last timeline records name records that their tracks hold.
    bool checkTimelineWithMedia();
    // The first and last recording table entries name timeline records with their item IDs.
    bool checkRecordingTable();

    Storage& _storage;
    std::optional<StorageFault> _fault;
};

}  // namespace vorlan
