// Tells what the tracks of an open storage hold without reading more than it must: it follows
// each chain header by header (ChainWalker) and adds up the counts and item IDs the headers
// give; the times come from the first and the last record, for the kinds whose layout it knows
// (PageRecords). A chain that breaks off is summed up to the break, which the summary names.
//
// Reads only; bound to one open storage, which must outlive it.
#pragma once

#include <vector>

#include "vorlan/pager/TrackListItem.h"
#include "vorlan/util/TrackSummary.h"

namespace vorlan {

class Storage;

class StorageInspector {
public:
    explicit StorageInspector(Storage& storage) : _storage(storage) {}

    // One summary per track list entry, in the list's order.
    std::vector<TrackSummary> summarize();
    TrackSummary summarize(const TrackListItem& item);

private:
    // The first or last record of page `pageNumber`; false when it cannot be read.
    bool readTime(const TrackListItem& item, uint32_t pageNumber, bool last, DateTime& into);

    Storage& _storage;
};

}  // namespace vorlan
