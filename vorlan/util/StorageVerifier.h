// Checks that an open storage holds together, beyond what open checks: every chain the track
// list names is walked page by page (links, stamps and ends, ChainWalker), the records of the
// kinds whose layout is known are read one by one (PageRecords) with their item IDs in order,
// the page headers' counts and IDs agreeing with the records, a payload spilled into the next
// page accounted for, and every record inside the file; then every timeline record of a video
// or audio frame must name a media record that is there, with the same item ID and size.
//
// Stops at the first fault. Every walk is bounded and reads only; damaged bytes give a fault,
// never an exception. Bound to one open storage, which must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "vorlan/pager/TrackListItem.h"
#include "vorlan/util/StorageFault.h"
#include "vorlan/util/TrackSummary.h"

namespace vorlan {

class Storage;

class StorageVerifier {
public:
    explicit StorageVerifier(Storage& storage) : _storage(storage) {}

    // The first fault found, or none when the storage holds together.
    std::optional<StorageFault> verify();

    // The tracks the last verify walked to their end, in track list order, counted from their
    // records (from the page headers for kinds whose records are not read).
    const std::vector<TrackSummary>& summaries() const { return _summaries; }

private:
    std::optional<StorageFault> verifyTrack(const TrackListItem& item);
    std::optional<StorageFault> verifyTimelineReferences(const TrackListItem& timeline);

    Storage& _storage;
    std::vector<TrackSummary> _summaries;
    // The pages of the media chain, which timeline records may name.
    std::unordered_set<uint32_t> _mediaPages;  // of the media and the pre-event track
};

}  // namespace vorlan
