// A page whose fixed-size records form a ring inside the page (the log track): after
// the last slot that fits, the next record goes to the first slot again (offset 128), and the
// record count stays within the capacity. The bytes left over after the last slot are never used.
#pragma once

#include <cstdint>

#include "vorlan/pager/Page.h"

namespace vorlan {

class CircularPage : public Page {
public:
    using Page::Page;

    // Slot of record `index` counted from the oldest record (the one at firstItemOffset):
    // ((firstItemOffset - 128) / itemSize + index) mod capacity, times itemSize, plus 128.
    // Raises VorlanException StorageCorrupted when the header's item size leaves no slot or its
    // first offset lies outside the data area.
    uint32_t offsetOf(uint32_t index) override;
    // The end of the ring as far as it was written: lastItemOffset.
    uint32_t usedSize() override;

    // Where the record after the one at `offset` goes: the next slot while it still fits before
    // the left-over bytes, otherwise 128. Raises like offsetOf when there is no slot.
    uint32_t nextOffset(uint32_t offset) const;

private:
    // Slots in the ring, at least 1.
    uint32_t ringCapacity() const;
};

}  // namespace vorlan
