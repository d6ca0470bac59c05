// Tells what the tracks of an open storage hold without reading more than it must: it follows
// each chain header by header (ChainWalker) and adds up the counts and item IDs the headers
// give; the times come from the first and the last record, for the kinds whose layout it knows
// (PageRecords). A chain that breaks off is summed up to the break, which the summary names.
//
// It also reads the storage's own housekeeping tracks from the pages the track list names: the
// INFO map and the messages of the LOG ring, whether or not the storage's tracks were initialised.
//
// Reads only; bound to one open storage, which must outlive it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vorlan/pager/TrackListItem.h"
#include "vorlan/tracks/LogTrack.h"
#include "vorlan/util/TrackSummary.h"

namespace vorlan {

class Storage;

class StorageInspector {
public:
    explicit StorageInspector(Storage& storage) : _storage(storage) {}

    // One summary per track list entry, in the list's order.
    std::vector<TrackSummary> summarize();
    TrackSummary summarize(const TrackListItem& item);

    // The INFO map of the chain (a later record of a key wins); empty without an INFO track. A
    // page that cannot be read ends the reading, and `problem` says why.
    std::map<std::string, std::string> info(std::string& problem);
    // The messages of the LOG page, oldest first; none without a LOG track or, with `problem`
    // set, when its page cannot be read as a ring of log records.
    std::vector<LogTrack::Message> logMessages(std::string& problem);

private:
    // The first or last record of page `pageNumber`; false when it cannot be read.
    bool readTime(const TrackListItem& item, uint32_t pageNumber, bool last, DateTime& into);

    Storage& _storage;
};

}  // namespace vorlan
