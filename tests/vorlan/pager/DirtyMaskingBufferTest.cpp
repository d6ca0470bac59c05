/*
 * Checks that a buffer over caller-owned bytes records every store in a dirty mask, one bit per
 * unit of bytes, while reads leave the mask alone. The fixture wraps a 16-sector page with a
 * two-byte mask and an explicit 512-byte unit. Each test clears the mask, stores, and compares the
 * mask's text form, bit 0 leftmost. Other tests cover refused out-of-range stores, byte order, how
 * init sizes the unit and resets the mask, and the inclusive bit ranges of the mask on its own.
 */
#include "vorlan/pager/DirtyMaskingBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/FormatableBuffer.h"

namespace vorlan {
namespace {

// Renders the mask through toString into a 256-byte formatting buffer, giving strings such as
// "0b1100000000000000" to compare against.
std::string text(const DirtyMask& mask) {
    FormatableBuffer<256> out;
    mask.toString(out);
    return out.text();
}

// A page of 16 sectors of 512 bytes: two mask bytes, one bit per sector.
class DirtyMaskingBufferTest : public ::testing::Test {
protected:
    static constexpr uint32_t Sector = 512;
    static constexpr uint32_t PageSize = 16 * Sector;

    // Two mask bytes give 16 bits for 16 sectors, so with the unit set to 512 each bit covers
    // exactly one sector.
    void SetUp() override { _buffer.init(_bytes.data(), PageSize, ByteOrder::LittleEndian, 2, Sector); }

    std::vector<uint8_t> _bytes = std::vector<uint8_t>(PageSize, 0);
    DirtyMaskingBuffer _buffer;
};

struct WriteCase {
    uint32_t offset;
    uint32_t length;
    const char* mask;  // bit 0 first
};

TEST_F(DirtyMaskingBufferTest, WritesMarkEverySectorTheirRangeTouches) {
    // A case lists the bits it expects in mask order; for {1000, 2000} the bytes 1000..2999 run
    // from sector 1000 / 512 = 1 to 2999 / 512 = 5, so bits 1 to 5 are set.
    const WriteCase cases[] = {
        {0, 1, "0b1000000000000000"},
        {511, 1, "0b1000000000000000"},
        {512, 1, "0b0100000000000000"},
        {510, 4, "0b1100000000000000"},  // 4 bytes at 510 touch sectors 0 and 1
        {1000, 2000, "0b0111110000000000"},
        {8191, 1, "0b0000000000000001"},
        {0, PageSize, "0b1111111111111111"},
        {4096, 0, "0b0000000000000000"},  // nothing written, nothing marked
    };
    for (const WriteCase& c : cases) {
        // Each case runs through both write and fill, with the mask cleared before each, so one
        // store's bits cannot hide a missing bit from the other.
        _buffer.mask().clear();
        const std::vector<uint8_t> source(c.length, 0xAB);
        _buffer.write(c.offset, source.data(), c.length);
        EXPECT_EQ(c.mask, text(_buffer.mask())) << "write " << c.length << " at " << c.offset;
        _buffer.mask().clear();
        _buffer.fill(c.offset, 0xCD, c.length);
        EXPECT_EQ(c.mask, text(_buffer.mask())) << "fill " << c.length << " at " << c.offset;
    }
}

TEST_F(DirtyMaskingBufferTest, TypedStoresAndCursorWritesMarkReadsDoNot) {
    _buffer.putUInt32(510, 1);
    EXPECT_EQ("0b1100000000000000", text(_buffer.mask()));

    _buffer.mask().clear();
    // Eight bytes at 4092 cover 4092..4099, which is sector 4092 / 512 = 7 and sector 4099 / 512 =
    // 8.
    _buffer.putUInt64(4092, 1);
    EXPECT_EQ("0b0000000110000000", text(_buffer.mask()));

    _buffer.mask().clear();
    // Cursor stores mark the mask too: the UInt16 at 1536 covers sector 3, and the two bytes at
    // 2559..2560 cross from sector 4 into sector 5, so bits 3 to 5 are set.
    _buffer.setPosition(3 * Sector);
    _buffer.putNextUInt16(7);
    _buffer.setPosition(5 * Sector - 1);
    _buffer.fillNext(0, 2);
    EXPECT_EQ("0b0001110000000000", text(_buffer.mask()));

    // Typed reads, at() and cursor reads all leave the mask empty.
    _buffer.mask().clear();
    (void)_buffer.getUInt64(0);
    (void)_buffer.at(1024, 512);
    _buffer.setPosition(2048);
    (void)_buffer.nextUInt32();
    EXPECT_FALSE(_buffer.mask().isAnySet());
}

TEST_F(DirtyMaskingBufferTest, AWriteOutsideTheBufferRaisesAndMarksNothing) {
    const uint8_t four[4] = {1, 2, 3, 4};
    // Four bytes at PageSize - 2 would run two bytes past the end; the byte at PageSize - 2 still
    // being zero shows that nothing was copied before the store was refused.
    EXPECT_THROW(_buffer.write(PageSize - 2, four, 4), Exception);
    EXPECT_THROW(_buffer.fill(PageSize, 0, 1), Exception);
    // The offset 0xFFFFFFFE plus four bytes wraps a 32-bit sum around to 2, and the store is still
    // expected to be refused.
    EXPECT_THROW(_buffer.putUInt32(0xFFFFFFFE, 1), Exception);
    EXPECT_FALSE(_buffer.mask().isAnySet());
    EXPECT_EQ(0, _bytes[PageSize - 2]);
}

TEST_F(DirtyMaskingBufferTest, StoresFollowTheByteOrder) {
    // In little-endian order the lowest byte 0x04 lands first; after setByteOrder the same store
    // is reversed, and getUInt32 reads back with the current order.
    _buffer.putUInt32(128, 0x01020304);
    EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1}), std::vector<uint8_t>(&_bytes[128], &_bytes[132]));
    _buffer.setByteOrder(ByteOrder::BigEndian);
    _buffer.putUInt32(128, 0x01020304);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(&_bytes[128], &_bytes[132]));
    EXPECT_EQ(0x01020304u, _buffer.getUInt32(128));
}

TEST(DirtyMaskingBufferUnitTest, AnExplicitUnitKeepsOneBitPerSectorWhenSectorsDoNotFillTheMask) {
    // Six sectors of 512 bytes: one mask byte of which two bits stay unused. Without the unit
    // the mask would spread one bit over 3072 / 8 = 384 bytes.
    std::vector<uint8_t> bytes(6 * 512, 0);
    DirtyMaskingBuffer sectors;
    // With the unit at 512 the offset 2560 is sector 5, giving bit 5. Filling all six sectors sets
    // bits 0 to 5, and bits 6 and 7 stay clear, so isAllSet is false.
    sectors.init(bytes.data(), 6 * 512, ByteOrder::LittleEndian, 1, 512);
    EXPECT_EQ(512u, sectors.unitSize());
    sectors.putUInt32(5 * 512, 1);
    EXPECT_EQ("0b00000100", text(sectors.mask()));
    sectors.fill(0, 0, 6 * 512);
    EXPECT_EQ("0b11111100", text(sectors.mask()));
    EXPECT_FALSE(sectors.mask().isAllSet());

    DirtyMaskingBuffer spread;
    // Without a unit, the unit is the buffer size divided by the mask's bits. The offset 2560 /
    // 384 gives 6, so the same store marks bit 6.
    spread.init(bytes.data(), 6 * 512, ByteOrder::LittleEndian, 1);
    EXPECT_EQ(384u, spread.unitSize());
    spread.putUInt32(5 * 512, 1);
    EXPECT_EQ("0b00000010", text(spread.mask()));
}

TEST(DirtyMaskingBufferUnitTest, InitResizesAndClearsTheMask) {
    std::vector<uint8_t> bytes(8192, 0);
    DirtyMaskingBuffer buffer;
    // 128 bytes lie inside one 512-byte sector, so the store at 124 sets bit 0.
    buffer.init(bytes.data(), 128, ByteOrder::BigEndian, 1, 512);  // a page header: one sector
    buffer.putUInt32(124, 1);
    EXPECT_EQ("0b10000000", text(buffer.mask()));
    EXPECT_THROW(buffer.putUInt32(128, 1), Exception);  // the header buffer ends at 128

    // Re-initialising with a larger page grows the mask to two bytes, clears it, and resets
    // position and limit for the new size.
    buffer.init(bytes.data(), 8192, ByteOrder::LittleEndian, 2, 512);
    EXPECT_EQ(2u, buffer.mask().byteCount());
    EXPECT_FALSE(buffer.mask().isAnySet());
    EXPECT_EQ(0u, buffer.position());
    EXPECT_EQ(8192u, buffer.limit());
    buffer.fill(0, 1, 8192);
    EXPECT_TRUE(buffer.mask().isAllSet());

    buffer.init(bytes.data(), 128, ByteOrder::LittleEndian, 1, 512);  // shrinking keeps it clear
    EXPECT_EQ("0b00000000", text(buffer.mask()));
}

TEST(DirtyMaskTest, BitsAreLeastSignificantFirstAndStayInsideTheMask) {
    DirtyMask mask;
    mask.resize(2);
    mask.set(0, 0);
    // Ranges are inclusive: 9..10 sets bits 1 and 2 of the second byte, which is 0x06.
    mask.set(9, 10);
    EXPECT_EQ(0x01, mask.bytes()[0]);
    EXPECT_EQ(0x06, mask.bytes()[1]);
    EXPECT_TRUE(mask.test(9));
    EXPECT_FALSE(mask.test(8));
    EXPECT_FALSE(mask.test(16));
    mask.set(14, 40);  // bits past the mask are dropped
    // 14..40 keeps only bits 14 and 15, adding 0xC0 to the 0x06 already there.
    EXPECT_EQ(0xC6, mask.bytes()[1]);
    EXPECT_TRUE(mask.isAnySet());
    EXPECT_FALSE(mask.isAllSet());
    mask.set(0, 15);
    EXPECT_TRUE(mask.isAllSet());
    mask.clear();
    EXPECT_FALSE(mask.isAnySet());

    // A mask that was never resized reports neither any nor all set, and set leaves it empty.
    DirtyMask empty;
    EXPECT_FALSE(empty.isAnySet());
    EXPECT_FALSE(empty.isAllSet());
    empty.set(0, 3);
    EXPECT_EQ("0b", text(empty));
}

TEST(DirtyMaskTest, EveryRangeSetsExactlyItsBits) {
    // Ranges that start and end inside, at and across byte edges, against bit-by-bit expectation.
    constexpr uint32_t Bits = 32;
    for (uint32_t first = 0; first < Bits; ++first) {
        // last runs up to three bits past the mask, so ranges that must be clipped at the end are
        // checked against the same bit-by-bit rule.
        for (uint32_t last = first; last < Bits + 3; ++last) {
            DirtyMask mask;
            mask.resize(Bits / 8);
            mask.set(first, last);
            for (uint32_t bit = 0; bit < Bits; ++bit) {
                ASSERT_EQ(bit >= first && bit <= last, mask.test(bit)) << first << ".." << last << " bit " << bit;
            }
        }
    }
}

}  // namespace
}  // namespace vorlan
