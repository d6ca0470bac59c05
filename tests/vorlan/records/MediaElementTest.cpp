// The media record's payload: written from the caller's block, possibly split across two pages,
// and read back only as far as the header and the buffer allow. Headers come from a device and
// are untrusted.
#include "vorlan/records/MediaElement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "foundation/VorlanException.h"

namespace vorlan {
namespace {

using Bytes = std::vector<uint8_t>;

// Every test buffer starts as all Fill, so comparing it afterwards with a fresh run of Fill bytes
// proves that a refused call wrote nothing.
constexpr uint8_t Fill = 0xAA;  // what surrounds a record in the test buffers

// Each test gets a frame whose payload is 14 bytes, 10 of data and 4 extra, all taken from one
// block that the fixture owns.
class MediaPayloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Exactly dataSize + extraSize bytes, so payload offset i maps to _block[i] and the range
        // [0, 14) is the whole block.
        _block = {'p', 'i', 'c', 't', 'u', 'r', 'e', 'd', 'a', 't', 'T', 'R', 'L', 'R'};
        _frame.setDataSize(10);
        _frame.setExtraSize(4);
        // The frame keeps only this pointer; _block is declared before _frame, so it is destroyed
        // after the frame.
        _frame.setData(_block.data());
    }

    Bytes _block;
    MediaElement _frame;
};

TEST_F(MediaPayloadTest, ThePayloadIsTheDataFollowedByTheExtraBytesAndCanBeSplitAcrossPages) {
    // Each page has two lead-in bytes before the cursor and exactly enough room for its slice, so
    // a slice of the wrong length would not end at the page's end.
    Bytes first(6 + 2, Fill);
    Bytes second(8 + 2, Fill);
    Buffer firstPage(first.data(), 8, ByteOrder::LittleEndian);
    Buffer secondPage(second.data(), 10, ByteOrder::LittleEndian);
    firstPage.setPosition(2);
    secondPage.setPosition(2);

    // Offsets count within the payload, not within the page: the second call copies payload bytes
    // 6 to 13, which cross from the 10 data bytes into the extra bytes at payload offset 10.
    _frame.writePayload(firstPage, 0, 6);
    _frame.writePayload(secondPage, 6, 8);

    EXPECT_EQ(Bytes(first.begin() + 2, first.end()), Bytes(_block.begin(), _block.begin() + 6));
    EXPECT_EQ(Bytes(second.begin() + 2, second.end()), Bytes(_block.begin() + 6, _block.end()));
    // Each write advances the cursor by its slice length: 2 + 6 = 8 and 2 + 8 = 10.
    EXPECT_EQ(firstPage.position(), 8u);
    EXPECT_EQ(secondPage.position(), 10u);

    Bytes back(14, 0);
    firstPage.setPosition(2);
    secondPage.setPosition(2);
    // The destination pointer moves by the same 6 as the payload offset, so the two slices rebuild
    // the block in order.
    _frame.readPayload(firstPage, 0, 6, back.data());
    _frame.readPayload(secondPage, 6, 8, back.data() + 6);
    EXPECT_EQ(back, _block);
    EXPECT_EQ(secondPage.position(), 10u);
}

TEST_F(MediaPayloadTest, ARangeOutsideThePayloadIsRefusedBeforeAnythingIsCopied) {
    struct Range {
        unsigned from;
        unsigned length;
    };
    // With a 14-byte payload, the first three ranges either end past it or start at its end; the
    // last two wrap in 32 bits, since UINT32_MAX + 2 is 1 and 1 + UINT32_MAX is 0, so a check on
    // the sum alone would pass them.
    const Range ranges[] = {{0, 15}, {14, 1}, {10, 5}, {UINT32_MAX, 2}, {1, UINT32_MAX}};
    for (const Range& range : ranges) {
        SCOPED_TRACE(::testing::Message() << "[" << range.from << ", +" << range.length << ")");
        Bytes bytes(32, Fill);
        // 32 bytes hold even the 15-byte range, so the refusal must come from the payload check
        // and not from the buffer's size.
        Buffer buffer(bytes.data(), 32, ByteOrder::LittleEndian);
        try {
            _frame.writePayload(buffer, range.from, range.length);
            ADD_FAILURE() << "no exception";
        } catch (const VorlanException& e) {
            EXPECT_EQ(e.code(), VorlanError::WriteError);
        }
        EXPECT_EQ(bytes, Bytes(32, Fill));
        EXPECT_EQ(buffer.position(), 0u);

        // The same bad range counts as corrupted storage on the read side and as a write error on
        // the write side.
        Bytes destination(16, Fill);
        try {
            _frame.readPayload(buffer, range.from, range.length, destination.data());
            ADD_FAILURE() << "no exception";
        } catch (const VorlanException& e) {
            EXPECT_EQ(e.code(), VorlanError::StorageCorrupted);
        }
        EXPECT_EQ(destination, Bytes(16, Fill));
    }
}

TEST_F(MediaPayloadTest, APayloadWithoutABlockIsRefused) {
    // The sizes still announce 14 bytes, but there is no block to copy them from.
    _frame.setData(nullptr);
    Bytes bytes(32, Fill);
    Buffer buffer(bytes.data(), 32, ByteOrder::LittleEndian);

    EXPECT_THROW(_frame.writePayload(buffer, 0, 1), VorlanException);
    _frame.writePayload(buffer, 3, 0);  // nothing to copy: allowed

    EXPECT_EQ(bytes, Bytes(32, Fill));
    EXPECT_EQ(buffer.position(), 0u);
}

TEST_F(MediaPayloadTest, APayloadThatRunsPastTheBufferIsNotWritten) {
    Bytes bytes(64 + 10, Fill);
    Buffer buffer(bytes.data(), 64 + 10, ByteOrder::LittleEndian);
    // Only 5 bytes remain after the cursor at 69, but the slice needs 14.
    buffer.setPosition(64 + 5);

    EXPECT_THROW(_frame.writePayload(buffer, 0, 14), Exception);

    // The first 5 bytes would have fit, yet none is written: the whole slice is checked before any
    // copying.
    EXPECT_EQ(bytes, Bytes(64 + 10, Fill));
    EXPECT_EQ(buffer.position(), 64u + 5);
}

// A media header read from a device: its sizes are untrusted.
Bytes mediaHeader(uint32_t dataSize, uint32_t extraSize, uint32_t byteOrder) {
    // Data size at 12, extra size at 52 and media ID at 16, as in the media layout; every other
    // header byte is zero.
    Bytes bytes(64, 0);
    Buffer buffer(bytes.data(), 64, byteOrder);
    buffer.putUInt32(12, dataSize);
    buffer.putUInt32(52, extraSize);
    buffer.putUInt64(16, 77);
    return bytes;
}

TEST(MediaHeaderTest, SizesThatDoNotAddUpIn32BitsAreNotARecord) {
    struct Case {
        uint32_t dataSize;
        uint32_t extraSize;
    };
    // 64 + data + extra must stay below 2^32, or a reader stepping by size() would wrap.
    const Case cases[] = {{0xFFFFFFC0, 0}, {0, 0xFFFFFFC0}, {0xFFFFFFFF, 1}, {0x80000000, 0x80000000}};
    // Each case reaches 2^32 or more: 0xFFFFFFC0 + 64 and 0x80000000 + 0x80000000 are exactly
    // 2^32, and 0xFFFFFFFF + 1 wraps even before the header is added.
    for (uint32_t byteOrder : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << std::hex << c.dataSize << " + " << c.extraSize);
            Bytes bytes = mediaHeader(c.dataSize, c.extraSize, byteOrder);
            Buffer buffer(bytes.data(), 64, byteOrder);
            // Set beforehand, so a header that was applied in part and then refused would show.
            MediaElement record;
            record.setMediaID(5);
            record.setDataSize(3);
            try {
                record.read(buffer);
                ADD_FAILURE() << "no exception";
            } catch (const VorlanException& e) {
                EXPECT_EQ(e.code(), VorlanError::StorageCorrupted);
            }
            EXPECT_EQ(record.mediaID(), 5u) << "a rejected header leaves the record as it was";
            EXPECT_EQ(record.dataSize(), 3u);
            EXPECT_EQ(buffer.position(), 0u);
        }
    }
}

TEST(MediaHeaderTest, TheLargestSizeThatFitsIsAccepted) {
    // 0xFFFFFFBF - 28 + 28 + 64 is 0xFFFFFFFF, the largest total, and one more byte would reach
    // 2^32 as in the test above. The buffer holds only the header, so reading a header does not
    // need its payload to be present.
    Bytes bytes = mediaHeader(0xFFFFFFBF - 28, 28, ByteOrder::LittleEndian);
    Buffer buffer(bytes.data(), 64, ByteOrder::LittleEndian);
    MediaElement record;
    record.read(buffer, 0);
    EXPECT_EQ(record.size(), UINT32_MAX);
}

TEST(MediaHeaderTest, APayloadClaimingMoreThanTheBufferHoldsIsNotRead) {
    Bytes bytes = mediaHeader(100, 28, ByteOrder::LittleEndian);
    // Ten 0x5A bytes follow the header, while the header announces 100 + 28 = 128.
    bytes.resize(64 + 10, 0x5A);
    Buffer buffer(bytes.data(), 64 + 10, ByteOrder::LittleEndian);
    MediaElement record;
    // Reading at the cursor succeeds and moves past the 64-byte header only, as the position check
    // below shows.
    record.read(buffer);
    ASSERT_EQ(record.payloadSize(), 128u);

    Bytes destination(128, Fill);
    // The range lies inside the payload, so the refusal comes from the buffer having just 10 bytes
    // after the cursor.
    EXPECT_THROW(record.readPayload(buffer, 0, record.payloadSize(), destination.data()), Exception);

    EXPECT_EQ(destination, Bytes(128, Fill));
    EXPECT_EQ(buffer.position(), 64u);
    // The part that does lie in the buffer can be read.
    record.readPayload(buffer, 0, 10, destination.data());
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 10), Bytes(10, 0x5A));
}

TEST(MediaHeaderTest, AHeaderReadFromAPageForgetsTheCallersBlock) {
    const Bytes block(4, 'x');
    MediaElement record;
    record.setData(block.data());
    record.setDataSize(4);
    Bytes bytes = mediaHeader(100, 0, ByteOrder::LittleEndian);
    Buffer buffer(bytes.data(), 64, ByteOrder::LittleEndian);

    record.read(buffer, 0);

    // The header now announces 100 bytes; the old 4-byte block must not be read for them.
    EXPECT_EQ(record.data(), nullptr);
    Bytes out(128, Fill);
    Buffer target(out.data(), 128, ByteOrder::LittleEndian);
    // With the block cleared, writing the announced data is refused, as in the test without a
    // block.
    EXPECT_THROW(record.writePayload(target, 0, 100), VorlanException);
}

TEST(MediaHeaderTest, AFrameWhoseSizesDoNotAddUpIsNotWritten) {
    MediaElement record;
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which wraps to 0x10 in 32 bits.
    record.setDataSize(0xFFFFFFF0);
    record.setExtraSize(0x20);
    Bytes bytes(64, Fill);
    Buffer buffer(bytes.data(), 64, ByteOrder::LittleEndian);

    try {
        record.encode(buffer);
        ADD_FAILURE() << "no exception";
    } catch (const VorlanException& e) {
        EXPECT_EQ(e.code(), VorlanError::WriteError);
    }
    // The 64 bytes of room would fit the header, yet none of it is written.
    EXPECT_EQ(bytes, Bytes(64, Fill));
    EXPECT_EQ(buffer.position(), 0u);
}

}  // namespace
}  // namespace vorlan
