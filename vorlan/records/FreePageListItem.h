// One run of freed pages, first to last inclusive: the unit from which the free page journal
// records are made. 8 bytes in the buffer's byte order (the page byte order of the storage), the
// first page before the last. A plain value, copied freely; no lock.
#pragma once

#include <cstdint>

#include "foundation/ISerializable.h"

namespace vorlan {

class FreePageListItem : public ISerializable {
public:
    static constexpr uint32_t Size = 8;

    FreePageListItem() = default;
    FreePageListItem(uint32_t first, uint32_t last) : _first(first), _last(last) {}

    uint32_t first() const { return _first; }
    uint32_t last() const { return _last; }
    void setFirst(uint32_t page) { _first = page; }
    void setLast(uint32_t page) { _last = page; }

    bool operator==(const FreePageListItem& other) const {
        return _first == other._first && _last == other._last;
    }

    unsigned size() const override { return Size; }
    void read(Buffer& buffer, unsigned offset) override;
    void read(Buffer& buffer) override;
    void write(Buffer& buffer, unsigned offset) const override;
    void write(Buffer& buffer) const override;

private:
    uint32_t _first = 0;
    uint32_t _last = 0;
};

}  // namespace vorlan
