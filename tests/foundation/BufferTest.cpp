/*
 * Tests Buffer, which reads and writes integers in a caller-owned byte array, in the byte order
 * given at construction. The next, put-next, take and fillNext calls work at the cursor and
 * advance it. The calls that take an offset (get, put, at, fill, write) leave the cursor where it
 * is. An offset or length that runs past the end throws Exception.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/Exception.h"

namespace vorlan {
namespace {

TEST(BufferTest, IntegersFollowTheByteOrder) {
    const struct {
        uint32_t order;
        std::vector<uint8_t> expected;
    } cases[] = {
        {ByteOrder::LittleEndian, {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAB}},
        {ByteOrder::BigEndian, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAB}},
        // Any order other than little-endian reads as big-endian.
        {0, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAB}},
    };
    // 2 + 4 + 8 + 1 = 15 bytes fill the array exactly. For example, 0x1234 is written as 34 12 in
    // little-endian order and as 12 34 otherwise.
    for (const auto& c : cases) {
        uint8_t bytes[15] = {};
        Buffer buffer(bytes, sizeof bytes, c.order);
        buffer.putNextUInt16(0x1234);
        buffer.putNextUInt32(0x12345678);
        buffer.putNextUInt64(0x0102030405060708ULL);
        buffer.putNextUInt8(0xAB);
        EXPECT_EQ(15u, buffer.position());
        EXPECT_EQ(c.expected, std::vector<uint8_t>(bytes, bytes + sizeof bytes)) << "order " << c.order;

        buffer.setPosition(0);
        EXPECT_EQ(0x1234, buffer.nextUInt16());
        EXPECT_EQ(0x12345678u, buffer.nextUInt32());
        EXPECT_EQ(0x0102030405060708ULL, buffer.nextUInt64());
        EXPECT_EQ(0xAB, buffer.nextUInt8());
        // getUInt32(2) reads at offset 2, just after the 16-bit value, without moving the cursor.
        EXPECT_EQ(0x12345678u, buffer.getUInt32(2));
    }
}

TEST(BufferTest, CursorOperationsMoveThePosition) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Buffer buffer(bytes, sizeof bytes, ByteOrder::LittleEndian);
    EXPECT_EQ(bytes, buffer.take(2));
    EXPECT_EQ(bytes + 2, buffer.take(1));
    // The two take calls moved the cursor to 3, so put writes 9 and 10 at bytes 3 and 4 and
    // fillNext writes two 0xEE at bytes 5 and 6. fill(0, 0, 1) then zeroes byte 0 by offset.
    buffer.put("\x09\x0A", 2);
    buffer.fillNext(0xEE, 2);
    EXPECT_EQ(7u, buffer.position());
    buffer.fill(0, 0, 1);
    const uint8_t expected[8] = {0, 2, 3, 9, 10, 0xEE, 0xEE, 8};
    EXPECT_EQ(0, std::memcmp(expected, bytes, 8));
    EXPECT_EQ(bytes + 5, buffer.at(5, 3));
}

TEST(BufferTest, AccessOutsideTheBufferThrows) {
    uint8_t bytes[16] = {};
    Buffer buffer(bytes, sizeof bytes, ByteOrder::LittleEndian);
    // Each of these ranges ends past the 16 bytes: 15 + 2, 13 + 4 and 9 + 8.
    EXPECT_THROW(buffer.at(15, 2), Exception);
    EXPECT_THROW(buffer.getUInt32(13), Exception);
    EXPECT_THROW(buffer.putUInt64(9, 1), Exception);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look in range if the two were simply
    // added.
    EXPECT_THROW(buffer.write(0xFFFFFFF0u, bytes, 0x20), Exception);  // offset + length wraps
    EXPECT_THROW(buffer.fill(16, 0, 1), Exception);
    // The position may equal the size (16) but may not exceed it.
    EXPECT_THROW(buffer.setPosition(17), Exception);
    buffer.setPosition(14);
    EXPECT_THROW(buffer.nextUInt32(), Exception);
    // A read that fails leaves the cursor where it was.
    EXPECT_EQ(14u, buffer.position());
    // Ranges that end exactly at the end are allowed, even with a length of 0.
    EXPECT_NO_THROW(buffer.at(16, 0));
    EXPECT_NO_THROW(buffer.getUInt16(14));
}

}  // namespace
}  // namespace vorlan
