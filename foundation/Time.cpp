#include "foundation/Time.h"

#include "foundation/Buffer.h"

namespace vorlan {

int Time::toString(IFormatable& out) const {
    return out.format("%02d:%02d:%02d", hour(), minute(), second());
}

// Four single bytes, most significant first, whatever the buffer's byte order.
void Time::read(Buffer& buffer, unsigned offset) {
    uint32_t value = 0;
    for (unsigned i = 0; i < EncodedSize; ++i) value = (value << 8) | buffer.getUInt8(offset + i);
    _value = value;
}

void Time::read(Buffer& buffer) {
    const uint32_t offset = buffer.position();
    read(buffer, offset);
    buffer.setPosition(offset + EncodedSize);
}

void Time::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a write that does not fit leaves the bytes untouched.
    buffer.at(offset, EncodedSize);
    for (unsigned i = 0; i < EncodedSize; ++i) {
        buffer.putUInt8(offset + i, static_cast<uint8_t>(_value >> (8 * (EncodedSize - 1 - i))));
    }
}

void Time::write(Buffer& buffer) const {
    const uint32_t offset = buffer.position();
    write(buffer, offset);
    buffer.setPosition(offset + EncodedSize);
}

}  // namespace vorlan
