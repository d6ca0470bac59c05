/*
 * Maps positions in a ring of fixed-size items onto byte offsets within a page. The slots start at
 * IndexData, and their number comes from capacity(). Position 0 is the slot at firstItemOffset,
 * and later positions wrap around modulo the slot count. Values read from the device that leave no
 * slot, or put the first item outside the ring, raise StorageCorrupted.
 */
#include "vorlan/pager/CircularPage.h"

#include "foundation/Trace.h"
#include "foundation/VorlanException.h"

namespace vorlan {

uint32_t CircularPage::ringCapacity() const {
    const uint32_t slots = capacity();
    if (slots == 0) {
        // The item size comes from the device: a value that leaves no slot is not a ring.
        trace("CircularPage: page #%u has item size %u, no slot fits\n", pageNumber(), itemSize());
        THROW_VORLAN(VorlanError::StorageCorrupted);
    }
    return slots;
}

uint32_t CircularPage::offsetOf(uint32_t index) {
    const uint32_t slots = ringCapacity();
    const uint32_t size = itemSize();
    const uint32_t first = firstItemOffset();
    // Both the start and the span of the ring are computed in 64 bits, so a large item size cannot
    // wrap past the check.
    if (first < IndexData || first - IndexData >= static_cast<uint64_t>(slots) * size) {
        trace("CircularPage: page #%u has first item offset %u outside its ring\n", pageNumber(), first);
        THROW_VORLAN(VorlanError::StorageCorrupted);
    }
    // Example: size 16 and 10 slots, with the first item at IndexData + 128, which is slot 8.
    // Index 3 then gives (8 + 3) % 10 = slot 1, at IndexData + 16.
    const uint64_t slot = (static_cast<uint64_t>((first - IndexData) / size) + index) % slots;
    return static_cast<uint32_t>(slot * size + IndexData);
}

uint32_t CircularPage::usedSize() {
    return lastItemOffset();
}

uint32_t CircularPage::nextOffset(uint32_t offset) const {
    const uint32_t slots = ringCapacity();
    const uint64_t size = itemSize();
    const uint64_t ringEnd = IndexData + slots * size;  // where the left-over bytes begin
    const uint64_t next = static_cast<uint64_t>(offset) + size;
    // The next offset is used only when a whole slot fits there; otherwise it wraps to the first
    // slot. Example: size 16 and 10 slots. From IndexData + 144 the next offset is IndexData +
    // 160, but its end, IndexData + 176, is past the ring's end at IndexData + 160, so the result
    // is IndexData.
    return next + size <= ringEnd ? static_cast<uint32_t>(next) : IndexData;
}

}  // namespace vorlan
