// Where the page numbers of new chain pages come from and where given-up pages go. A storage
// chooses its policy; the file storage grows its file.
//
// Used only by the storage's writer thread; implementations need no lock of their own.
#pragma once

#include <cstdint>

namespace vorlan {

class Storage;

class IFreePageAllocator {
public:
    virtual ~IFreePageAllocator() = default;

    // Called by open once the super block is loaded.
    virtual void init(Storage& storage) = 0;
    // Called by close.
    virtual void release() = 0;
    // Called after each single change made by a journal record or a repair.
    virtual void commit() = 0;
    // Called by format.
    virtual void formatHook(Storage& storage) = 0;
    virtual uint32_t freePageCount() = 0;
    virtual bool isFree(uint32_t page) = 0;
    // The page may be taken by a new chain page: its contents on the device belong to no live chain.
    virtual bool consumable(uint32_t page) = 0;
    // Writes the free page list to the trace output.
    virtual void dump() = 0;
    // A page number, or 0 when none is available.
    virtual uint32_t allocate() = 0;
    // Records that the page has been taken (replay of an allocation).
    virtual void extract(uint32_t page) = 0;
    virtual void freeRange(uint32_t first, uint32_t last) = 0;
    virtual void free(uint32_t page) = 0;
    // Called after the storage removed its oldest pages.
    virtual void afterOverwrite() = 0;
};

}  // namespace vorlan
