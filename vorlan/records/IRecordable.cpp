/*
 * Supplies the cursor forms shared by all record kinds. read decodes at the buffer's position, and
 * write goes through the virtual encode so a kind can replace it. Both then advance the position
 * by headerSize.
 */
#include "vorlan/records/IRecordable.h"

#include "foundation/Buffer.h"

namespace vorlan {

IRecordable::~IRecordable() = default;

void IRecordable::read(Buffer& buffer) {
    const uint32_t offset = buffer.position();
    read(buffer, offset);
    buffer.setPosition(offset + headerSize());
}

void IRecordable::write(Buffer& buffer) const {
    encode(buffer);
}

void IRecordable::encode(Buffer& buffer) const {
    const uint32_t offset = buffer.position();
    write(buffer, offset);
    buffer.setPosition(offset + headerSize());
}

}  // namespace vorlan
