/*
 * Reads and writes the 4-byte encoding of a date: a 16-bit year, then a month byte, then a day
 * byte, all in the buffer's byte order.
 */
#include "foundation/Date.h"

#include "foundation/Buffer.h"

namespace vorlan {

int Date::toString(IFormatable& out) const {
    return out.format("%d/%02d/%02d", year(), month(), day());
}

// All three fields are read before _value is assigned, so a read that runs past the limit throws
// and leaves the date unchanged.
void Date::read(Buffer& buffer, unsigned offset) {
    const uint16_t year = buffer.getUInt16(offset);
    const uint8_t month = buffer.getUInt8(offset + 2);
    const uint8_t day = buffer.getUInt8(offset + 3);
    _value = Date(year, month, day)._value;
}

// The cursor moves past the 4 bytes only after the read succeeded.
void Date::read(Buffer& buffer) {
    const uint32_t offset = buffer.position();
    read(buffer, offset);
    buffer.setPosition(offset + EncodedSize);
}

void Date::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a write that does not fit leaves the bytes untouched.
    buffer.at(offset, EncodedSize);
    buffer.putUInt16(offset, static_cast<uint16_t>(year()));
    buffer.putUInt8(offset + 2, static_cast<uint8_t>(month()));
    buffer.putUInt8(offset + 3, static_cast<uint8_t>(day()));
}

void Date::write(Buffer& buffer) const {
    const uint32_t offset = buffer.position();
    write(buffer, offset);
    buffer.setPosition(offset + EncodedSize);
}

}  // namespace vorlan
