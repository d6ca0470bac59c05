/*
 * Implements range-checked access to borrowed bytes, both at absolute offsets and at a cursor that
 * moves only after a checked access succeeds. Every accessor funnels through checkRange against
 * _limit, so a bad offset throws before any byte is touched. Integers are built a byte at a time
 * by decode and encode in the buffer's byte order. Stores go through the virtual write, so a
 * subclass sees each one.
 */
#include "foundation/Buffer.h"

#include <cstring>

#include "foundation/Exception.h"

namespace vorlan {

void Buffer::init(void* data, uint32_t size, uint32_t byteOrder) {
    _data = static_cast<uint8_t*>(data);
    _size = size;
    _position = 0;
    _limit = size;
    _byteOrder = byteOrder;
}

// Accepts offset + length == _limit, so an empty range right at the end passes, while any range
// past it throws.
void Buffer::checkRange(uint32_t offset, uint32_t length) const {
    // 64-bit sum: offset + length must not wrap around.
    if (static_cast<uint64_t>(offset) + length > _limit) {
        throw Exception("Exception", __FILE__, __LINE__, __PRETTY_FUNCTION__, 0, "Buffer range error");
    }
}

uint8_t* Buffer::at(uint32_t offset, uint32_t length) {
    checkRange(offset, length);
    return _data + offset;
}

const uint8_t* Buffer::at(uint32_t offset, uint32_t length) const {
    checkRange(offset, length);
    return _data + offset;
}

// The cursor moves only after at() succeeds, so a throw leaves it where it was; checkRange also
// keeps it at or below the limit.
uint8_t* Buffer::take(uint32_t length) {
    uint8_t* address = at(_position, length);
    _position += length;
    return address;
}

void Buffer::write(uint32_t offset, const void* source, uint32_t length) {
    checkRange(offset, length);
    // memmove, so the source may overlap the destination bytes.
    if (length != 0) std::memmove(_data + offset, source, length);
}

void Buffer::put(const void* source, uint32_t length) {
    write(_position, source, length);
    _position += length;
}

void Buffer::fill(uint32_t offset, uint8_t value, uint32_t length) {
    checkRange(offset, length);
    if (length != 0) std::memset(_data + offset, value, length);
}

void Buffer::fillNext(uint8_t value, uint32_t length) {
    fill(_position, value, length);
    _position += length;
}

void Buffer::read(uint32_t offset, void* destination, uint32_t length) const {
    checkRange(offset, length);
    if (length != 0) std::memcpy(destination, _data + offset, length);
}

// A zero length lets the cursor sit exactly at the limit, but never beyond it.
void Buffer::setPosition(uint32_t position) {
    checkRange(position, 0);
    _position = position;
}

// Any order other than LittleEndian is read big-endian. For example, bytes 34 12 with width 2 give
// 0x1234 when little-endian and 0x3412 when big-endian. The width is at most 8.
uint64_t Buffer::decode(const uint8_t* bytes, unsigned width, uint32_t byteOrder) {
    uint64_t value = 0;
    if (byteOrder == ByteOrder::LittleEndian) {
        for (unsigned i = width; i-- > 0;) value = (value << 8) | bytes[i];
    } else {
        for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    }
    return value;
}

// Writes the low `width` bytes of value; higher bytes are dropped.
void Buffer::encode(uint8_t* bytes, unsigned width, uint64_t value, uint32_t byteOrder) {
    if (byteOrder == ByteOrder::LittleEndian) {
        for (unsigned i = 0; i < width; ++i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
    } else {
        for (unsigned i = width; i-- > 0; value >>= 8) bytes[i] = static_cast<uint8_t>(value);
    }
}

// Reads through the const at(), so the width is range-checked before decode touches any byte.
uint64_t Buffer::getInteger(uint32_t offset, unsigned width) const {
    return decode(at(offset, width), width, _byteOrder);
}

void Buffer::putInteger(uint32_t offset, unsigned width, uint64_t value) {
    uint8_t bytes[8];
    encode(bytes, width, value, _byteOrder);
    // Through the virtual write so that a dirty-tracking buffer sees every store.
    write(offset, bytes, width);
}

uint8_t Buffer::getUInt8(uint32_t offset) const { return static_cast<uint8_t>(getInteger(offset, 1)); }
uint16_t Buffer::getUInt16(uint32_t offset) const { return static_cast<uint16_t>(getInteger(offset, 2)); }
uint32_t Buffer::getUInt32(uint32_t offset) const { return static_cast<uint32_t>(getInteger(offset, 4)); }
uint64_t Buffer::getUInt64(uint32_t offset) const { return getInteger(offset, 8); }
void Buffer::putUInt8(uint32_t offset, uint8_t value) { putInteger(offset, 1, value); }
void Buffer::putUInt16(uint32_t offset, uint16_t value) { putInteger(offset, 2, value); }
void Buffer::putUInt32(uint32_t offset, uint32_t value) { putInteger(offset, 4, value); }
void Buffer::putUInt64(uint32_t offset, uint64_t value) { putInteger(offset, 8, value); }

// As with take(), the cursor advances only if the read did not throw.
uint8_t Buffer::nextUInt8() {
    uint8_t value = getUInt8(_position);
    _position += 1;
    return value;
}
uint16_t Buffer::nextUInt16() {
    uint16_t value = getUInt16(_position);
    _position += 2;
    return value;
}
uint32_t Buffer::nextUInt32() {
    uint32_t value = getUInt32(_position);
    _position += 4;
    return value;
}
uint64_t Buffer::nextUInt64() {
    uint64_t value = getUInt64(_position);
    _position += 8;
    return value;
}
void Buffer::putNextUInt8(uint8_t value) {
    putUInt8(_position, value);
    _position += 1;
}
void Buffer::putNextUInt16(uint16_t value) {
    putUInt16(_position, value);
    _position += 2;
}
void Buffer::putNextUInt32(uint32_t value) {
    putUInt32(_position, value);
    _position += 4;
}
void Buffer::putNextUInt64(uint64_t value) {
    putUInt64(_position, value);
    _position += 8;
}

}  // namespace vorlan
