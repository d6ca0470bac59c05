// A view onto bytes the buffer does not own, with a cursor and a byte order. Every multi-byte
// integer goes through the typed accessors, which apply the order field by field; structures are
// never copied in whole. Every access is range-checked against the limit: the bytes often come
// from a device, and a bad offset must end in an exception, never in a stray read or write.
//
// The caller keeps the bytes alive while the buffer is in use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ByteOrder.h"

namespace vorlan {

class Buffer {
public:
    Buffer() = default;
    Buffer(void* data, uint32_t size, uint32_t byteOrder) { Buffer::init(data, size, byteOrder); }
    virtual ~Buffer() = default;

    Buffer(const Buffer&) = default;
    Buffer& operator=(const Buffer&) = default;

    // Position 0, limit = size.
    virtual void init(void* data, uint32_t size, uint32_t byteOrder);
    // Address of `length` bytes at `offset`; throws when the range is outside the buffer.
    virtual uint8_t* at(uint32_t offset, uint32_t length);
    // Address of the next `length` bytes at the cursor, which moves past them.
    virtual uint8_t* take(uint32_t length);
    virtual void write(uint32_t offset, const void* source, uint32_t length);
    virtual void put(const void* source, uint32_t length);
    virtual void fill(uint32_t offset, uint8_t value, uint32_t length);
    virtual void fillNext(uint8_t value, uint32_t length);

    const uint8_t* at(uint32_t offset, uint32_t length) const;
    void read(uint32_t offset, void* destination, uint32_t length) const;

    uint8_t* data() const { return _data; }
    uint32_t size() const { return _size; }
    uint32_t limit() const { return _limit; }
    uint32_t position() const { return _position; }
    void setPosition(uint32_t position);
    uint32_t byteOrder() const { return _byteOrder; }
    void setByteOrder(uint32_t byteOrder) { _byteOrder = byteOrder; }
    bool isLittleEndian() const { return _byteOrder == ByteOrder::LittleEndian; }

    // Integers at an absolute offset, in the buffer's byte order.
    uint8_t getUInt8(uint32_t offset) const;
    uint16_t getUInt16(uint32_t offset) const;
    uint32_t getUInt32(uint32_t offset) const;
    uint64_t getUInt64(uint32_t offset) const;
    void putUInt8(uint32_t offset, uint8_t value);
    void putUInt16(uint32_t offset, uint16_t value);
    void putUInt32(uint32_t offset, uint32_t value);
    void putUInt64(uint32_t offset, uint64_t value);

    // The same at the cursor, advancing it.
    uint8_t nextUInt8();
    uint16_t nextUInt16();
    uint32_t nextUInt32();
    uint64_t nextUInt64();
    void putNextUInt8(uint8_t value);
    void putNextUInt16(uint16_t value);
    void putNextUInt32(uint32_t value);
    void putNextUInt64(uint64_t value);

    // Byte-order helpers shared with code that encodes without a Buffer.
    static uint64_t decode(const uint8_t* bytes, unsigned width, uint32_t byteOrder);
    static void encode(uint8_t* bytes, unsigned width, uint64_t value, uint32_t byteOrder);

private:
    void checkRange(uint32_t offset, uint32_t length) const;
    uint64_t getInteger(uint32_t offset, unsigned width) const;
    void putInteger(uint32_t offset, unsigned width, uint64_t value);

    uint8_t* _data = nullptr;
    uint32_t _size = 0;
    uint32_t _position = 0;
    uint32_t _limit = 0;
    uint32_t _byteOrder = ByteOrder::LittleEndian;
};

}  // namespace vorlan
