// One entry of the super block's track list: the first and last page of a chain with the stamps
// they carried when the entry was written. 24 bytes on disk, big-endian like the whole block.
#pragma once

#include <cstdint>

#include "foundation/BitMask32.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {

class Buffer;

class TrackListItem {
public:
    static constexpr uint32_t Size = 24;
    // Flags of every entry the system creates.
    static constexpr uint32_t DefaultFlags = 0xFFFFFFFF;

    TrackListItem() = default;
    TrackListItem(const PageType& type, uint32_t flags, uint32_t firstPage, uint32_t lastPage,
                  uint32_t firstPageChecksum, uint32_t lastPageChecksum)
        : _type(type),
          _flags(flags),
          _firstPage(firstPage),
          _lastPage(lastPage),
          _firstPageChecksum(firstPageChecksum),
          _lastPageChecksum(lastPageChecksum) {}

    void read(Buffer& buffer, uint32_t offset);
    void write(Buffer& buffer, uint32_t offset) const;

    const PageType& type() const { return _type; }
    uint32_t flags() const { return _flags; }
    uint32_t firstPage() const { return _firstPage; }
    uint32_t lastPage() const { return _lastPage; }
    uint32_t firstPageChecksum() const { return _firstPageChecksum; }
    uint32_t lastPageChecksum() const { return _lastPageChecksum; }

    void setFirst(uint32_t page, uint32_t checksum) {
        _firstPage = page;
        _firstPageChecksum = checksum;
    }
    void setLast(uint32_t page, uint32_t checksum) {
        _lastPage = page;
        _lastPageChecksum = checksum;
    }

    bool operator==(const TrackListItem& other) const {
        return _type == other._type && _flags == other._flags && _firstPage == other._firstPage &&
               _lastPage == other._lastPage && _firstPageChecksum == other._firstPageChecksum &&
               _lastPageChecksum == other._lastPageChecksum;
    }

private:
    PageType _type;
    uint32_t _flags = 0;
    uint32_t _firstPage = 0;
    uint32_t _lastPage = 0;
    uint32_t _firstPageChecksum = 0;
    uint32_t _lastPageChecksum = 0;
};

}  // namespace vorlan
