// One page of a track as the page index remembers it: enough of the header to pick the page for
// an item ID without loading it, and its checksum to tell later whether the page was reused.
#pragma once

#include <cstdint>

namespace vorlan {

class Page;

struct PageIndexEntry {
    uint32_t pageNumber = 0;
    uint32_t checksum = 0;
    uint64_t firstItemID = 0;
    uint64_t lastItemID = 0;

    // The entry of the page the buffer holds, copied from its header.
    static PageIndexEntry of(const Page& page);

    bool operator==(const PageIndexEntry& other) const = default;
};

}  // namespace vorlan
