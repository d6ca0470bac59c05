// The pages of one track in chain order with their item-ID ranges, kept in memory so that a
// search can go straight to the page that holds an ID instead of walking the chain. The writer
// keeps it in step as it appends and cuts; readers on other threads look pages up meanwhile, so
// every operation takes the index's mutex. An entry can outlive its page: the checksum it keeps
// lets a reader see that the page was reused.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "vorlan/records/PageIndexEntry.h"
#include "vorlan/thread/Mutex.h"

namespace vorlan {

class Page;
class Track;

class PageIndex {
public:
    void clear();
    // Reads the track's chain from its first page through the `next` links. A chain that leaves
    // the track's type, cannot be loaded or is longer than the storage ends the walk there.
    void rebuild(Track& track);
    // `page` (the track's current page) took a record.
    void onWrite(const Page& page);
    // The track's front was cut: `firstPage` is its new first page.
    void trimFront(const Page& firstPage);
    // The track's back was cut: `lastPage` is its new last page.
    void trimBack(const Page& lastPage);
    // The first page whose last ID is at least `id`.
    std::optional<PageIndexEntry> findForward(uint64_t id);
    // The last page whose first ID is at most `id`.
    std::optional<PageIndexEntry> findBackward(uint64_t id);

    std::vector<PageIndexEntry> entries();

private:
    Mutex _mutex;
    std::deque<PageIndexEntry> _entries;
};

}  // namespace vorlan
