// Told about what happens to a storage, on the thread that makes it happen, in the order the
// listeners were added.
#pragma once

#include <cstdint>

namespace vorlan {

class Page;
class PageType;
class Storage;

class IStorageListener {
public:
    virtual ~IStorageListener() = default;

    // After the tracks were initialised on a storage that keeps a free page list, and after every
    // page allocation.
    virtual void usage(Storage& storage, uint32_t freePageCount, uint32_t pageCount) = 0;
    virtual void formatStarted(Storage& storage) = 0;
    virtual void formatEnded(Storage& storage) = 0;
    virtual void recordingSectionChanged(Storage& storage, uint32_t sectionID) = 0;
    virtual void pageFlushStarted(Storage&, Page*, bool) {}
    virtual void pageFlushed(Storage&, Page*, bool) {}
    virtual void trackDeleted(Storage&, const PageType&) {}
};

}  // namespace vorlan
