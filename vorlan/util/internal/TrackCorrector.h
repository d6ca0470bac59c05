// The cuts that correction makes to one track once its chain ends where it really ends: the
// records after an item ID (truncateAfter), a last frame whose payload ran on into a page the
// chain no longer holds (truncateLastOverflowedFrame), and the whole track (deleteTrack). Each
// cut goes through the track's own operation, so that the pages it gives up return to the
// allocator and the track list names the new ends, and is reported.
//
// Used by StorageCorrector on an open storage whose tracks are initialised.
#pragma once

#include <cstdint>
#include <functional>

#include "vorlan/pager/PageType.h"

namespace vorlan {

class Page;
class Storage;
class Track;

class TrackCorrector {
public:
    using Reporter = std::function<void(const char*)>;

    TrackCorrector(Storage& storage, Reporter report);

    // Cuts the records of `track` with IDs above `after`; a frame that is left running on into a
    // page the cut removed goes too. True when anything was cut.
    bool truncateAfter(Track& track, uint64_t after);
    // Cuts the last record of `page` (the last page of a frame track, loaded for writing) when its
    // payload runs on past the page while the page links on to nothing. True when it did.
    bool truncateLastOverflowedFrame(Page& page);
    // Gives every page of the type's chain back and removes its track list entry.
    void deleteTrack(const PageType& type);

private:
    Storage& _storage;
    Reporter _report;
};

}  // namespace vorlan
