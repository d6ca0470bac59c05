// The page loads that follow the track list and the links of a chain, turning a page that is not
// what the list or the link promises into the engine's errors: "PageLoad error" (15) when a page
// is not the one named (type, stamp, or a page of an earlier format), "PageLink error" (14) when
// a neighbour does not link back. Each failure is also written to the storage log.
//
// Bound to one storage, which must outlive it. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "vorlan/pager/PageType.h"

namespace vorlan {

class Page;
class Storage;

class StorageUtility {
public:
    explicit StorageUtility(Storage& storage) : _storage(storage) {}

    // Loads page `pageNumber` into `page` and checks that it has `type`, the stamp
    // `expectedChecksum` and this format's super block stamp; otherwise releases it and raises
    // PageLoadError.
    void loadPage(Page* page, const PageType& type, uint32_t pageNumber, uint32_t expectedChecksum, bool readOnly);
    // The first (last) page of the type's chain as the track list names it.
    void loadFirstPage(Page* page, const PageType& type, bool readOnly);
    void loadLastPage(Page* page, const PageType& type, bool readOnly);
    // Replaces `page` by its successor (predecessor), loaded the way `page` was (header only or
    // whole, read-only or not), and checks that the two link to each other with matching stamps;
    // otherwise raises PageLinkError.
    void loadNextPage(Page* page);
    void loadPreviousPage(Page* page);
    // True when the type has no chain, or its one page holds no record; raises PageLoadError
    // when that page is not the one the track list names.
    bool isEmpty(const PageType& type);
    // Writes a new, empty page straight to the device with the given stamp. With PageType::Null,
    // item size 0 and stamp 0 this clears the page.
    void createPage(const PageType& type, uint32_t pageNumber, uint32_t itemSize, uint32_t checksum);

    // The auxiliary header word (offset 80) of the page loaded last.
    uint32_t auxiliary() const { return _auxiliary; }

private:
    enum class Direction { Next, Previous };
    void loadNeighbour(Page* page, Direction direction);
    void logFailure(const char* operation, uint32_t pageNumber);

    Storage& _storage;
    uint32_t _auxiliary = 0;
};

}  // namespace vorlan
