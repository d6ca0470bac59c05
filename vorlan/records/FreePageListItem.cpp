#include "vorlan/records/FreePageListItem.h"

#include "foundation/Buffer.h"

namespace vorlan {

namespace {

constexpr uint32_t FirstOffset = 0;
constexpr uint32_t LastOffset = 4;

}  // namespace

void FreePageListItem::read(Buffer& buffer, unsigned offset) {
    // Checked as a whole first so that a read past the end leaves the item as it was.
    buffer.at(offset, Size);
    _first = buffer.getUInt32(offset + FirstOffset);
    _last = buffer.getUInt32(offset + LastOffset);
}

void FreePageListItem::read(Buffer& buffer) {
    const uint32_t offset = buffer.position();
    read(buffer, offset);
    buffer.setPosition(offset + Size);
}

void FreePageListItem::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a write that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    buffer.putUInt32(offset + FirstOffset, _first);
    buffer.putUInt32(offset + LastOffset, _last);
}

void FreePageListItem::write(Buffer& buffer) const {
    const uint32_t offset = buffer.position();
    write(buffer, offset);
    buffer.setPosition(offset + Size);
}

}  // namespace vorlan
