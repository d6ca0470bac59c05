// Byte layouts of every record kind, checked against images built from the format tables by
// hand (field by field, at the offsets the tables give), in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/DataIndexElement.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/records/InfoElement.h"
#include "vorlan/records/LogElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TextInElement.h"
#include "vorlan/records/TimelineElement.h"

namespace vorlan {
namespace {

using Bytes = std::vector<uint8_t>;

// Non-zero, so a writer that skips a reserved byte instead of zeroing it stands out against the
// image, whose reserved bytes are zero.
constexpr uint8_t Fill = 0xAA;  // what surrounds a record in the test buffers

// 2010/03/01 09:08:07, nine hours east of UTC (zone offset 36 = 0x24).
const DateTime TestTime(2010, 3, 1, 9, 8, 7, 32400);

// One field of an expected image: an integer of `width` bytes in the byte order under test, or
// (width 0) bytes that no byte order touches.
struct Piece {
    // Counted from the start of the record, not from the start of the buffer.
    uint32_t offset;
    // From 1 to 8 for an integer; 0 means the bytes come from raw as they stand.
    unsigned width;
    // Only the low width bytes are used; any higher bits are dropped.
    uint64_t value;
    Bytes raw;
};

Piece integer(uint32_t offset, unsigned width, uint64_t value) {
    return {offset, width, value, {}};
}
Piece raw(uint32_t offset, Bytes bytes) {
    return {offset, 0, 0, std::move(bytes)};
}
// No terminator is added; the zero after the text comes from image leaving unclaimed bytes at
// zero.
Piece text(uint32_t offset, std::string_view chars) {
    return raw(offset, Bytes(chars.begin(), chars.end()));
}
// TestTime: the year in the byte order, then month, day, zone, hour, minute, second.
std::vector<Piece> dateTime(uint32_t offset) {
    // Eight bytes in all: the year at offset and offset + 1 in the byte order under test, then six
    // single bytes that read the same in either order.
    return {integer(offset, 2, 2010), raw(offset + 2, {0x03, 0x01, 0x24, 0x09, 0x08, 0x07})};
}

// Pieces keep their order, which does not change the image, because overlaps are reported rather
// than overwritten.
std::vector<Piece> concat(std::initializer_list<std::vector<Piece>> parts) {
    std::vector<Piece> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Zeros wherever no piece lies: those are the reserved bytes (and the text terminators).
Bytes image(unsigned size, const std::vector<Piece>& pieces, uint32_t byteOrder) {
    Bytes bytes(size, 0);
    // Marks the bytes already claimed, so two pieces on one byte are caught instead of the later
    // one silently winning.
    std::vector<bool> used(size, false);
    for (const Piece& piece : pieces) {
        Bytes field = piece.raw;
        if (piece.width != 0) {
            for (unsigned i = 0; i < piece.width; ++i) {
                // Little-endian puts the least significant byte first: width 2 with value 0x0102
                // gives 02 01, and big-endian gives 01 02.
                const unsigned shift = byteOrder == ByteOrder::LittleEndian ? i : piece.width - 1 - i;
                // The cast keeps the low 8 bits of each shifted value.
                field.push_back(static_cast<uint8_t>(piece.value >> (8 * shift)));
            }
        }
        for (size_t i = 0; i < field.size(); ++i) {
            const size_t at = piece.offset + i;
            // A bad table entry is reported as a test failure and its byte is skipped, so the rest
            // of the image is still built and compared.
            if (at >= size || used[at]) {
                ADD_FAILURE() << "the table overlaps itself or runs past the record at byte " << at;
                continue;
            }
            used[at] = true;
            bytes[at] = field[i];
        }
    }
    return bytes;
}

struct RecordCase {
    std::string name;
    // The bytes the image covers; for Media that is the 64-byte header without its payload.
    unsigned size;
    std::function<std::unique_ptr<ISerializable>()> make;        // defaults
    std::function<std::unique_ptr<ISerializable>()> makeFilled;  // every field non-zero
    std::vector<Piece> pieces;                                   // the filled record's bytes
    // False only for Media, whose write at an offset leaves the buffer unchanged; every other kind
    // writes its full image there.
    bool writesAtOffset;
};

template <typename T>
std::function<std::unique_ptr<ISerializable>()> maker() {
    // A default-constructed record, which the read tests fill and then check by writing it back.
    return [] { return std::make_unique<T>(); };
}

// Every field gets a different value, so a field stored at another field's offset, or with its
// bytes in the wrong order, gives a mismatch.
std::unique_ptr<ISerializable> filledMedia() {
    auto record = std::make_unique<MediaElement>();
    record->setMediaType(0x0102);
    record->setSequence(0x0304);
    record->setKeyGroup(0x05060708);
    record->setMask(BitMask32(0x090A0B0C));
    // Only the sizes go into the header; together with the extra size, this makes up the size
    // checked after reading at an offset.
    record->setDataSize(0x00010D0E);
    record->setMediaID(0x1112131415161718);
    record->setDateTime(TestTime);
    record->setWidth(0x2122);
    record->setHeight(0x2324);
    record->setTimestampScale(0x25262728);
    record->setTimestamp(0x292A2B2C2D2E2F30);
    record->setSecondMask(BitMask32(0x31323334));
    record->setExtraSize(0x00003536);
    record->setFirstFlag(0x37);
    record->setSecondFlag(0x38);
    return record;
}

std::unique_ptr<ISerializable> filledTimeline() {
    auto record = std::make_unique<TimelineElement>();
    record->setMediaType(0x0102);
    record->setSequence(0x0304);
    record->setKeyGroup(0x05060708);
    record->setMask(BitMask32(0x090A0B0C));
    record->setSecondMask(BitMask32(0x0D0E0F10));
    record->setDateTime(TestTime);
    record->setMediaID(0x1112131415161718);
    // The first part is written at offset 32 and the second at 36, as the Timeline table gives.
    record->setMediaPosition(PagePosition(0x191A1B1C, 0x1D1E1F20));
    record->setPreviousPosition(PagePosition(0x21222324, 0x25262728));
    record->setMediaSize(0x292A2B2C);
    return record;
}

std::unique_ptr<ISerializable> filledRecordingTable() {
    auto record = std::make_unique<RecordingTableElement>();
    record->setDateTime(TestTime);
    record->setMask(BitMask32(0x01020304));
    record->setSectionID(0x05060708);
    record->setTimelinePos(PagePosition(0x090A0B0C, 0x0D0E0F10));
    record->setMediaID(0x1112131415161718);
    record->setPreviousPosition(PagePosition(0x191A1B1C, 0x1D1E1F20));
    record->setSecondMask(BitMask32(0x21222324));
    return record;
}

std::unique_ptr<ISerializable> filledEvent() {
    auto record = std::make_unique<EventElement>();
    record->setEventType(7);  // not one of the named types: carried unchanged
    record->setEventID(0x08);
    record->setMask(BitMask32(0x01020304));
    record->setMediaID(0x1112131415161718);
    record->setDateTime(TestTime);
    record->setTimelinePos(PagePosition(0x191A1B1C, 0x1D1E1F20));
    record->setSectionID(0x21222324);
    return record;
}

std::unique_ptr<ISerializable> filledTextIn() {
    auto record = std::make_unique<TextInElement>();
    record->setMediaType(0x0102);
    record->setSequence(0x0304);
    record->setKeyGroup(0x05060708);
    record->setMask(BitMask32(0x090A0B0C));
    record->setMediaID(0x1112131415161718);
    record->setDateTime(TestTime);
    record->setValue1(0x21222324);
    record->setValue2(0x25262728);
    record->setSecondMask(BitMask32(0x31323334));
    record->setSectionID(0x35363738);
    record->setValue3(0x393A3B3C);
    record->setText("text-in line");
    // The text-in table has no piece for it, so it must not reach the written bytes.
    record->setPreviousPosition(PagePosition(9, 300));  // in memory only
    return record;
}

std::unique_ptr<ISerializable> filledData() {
    auto record = std::make_unique<DataElement>();
    record->setMediaType(0x0102);
    record->setSequence(0x0304);
    record->setKeyGroup(0x05060708);
    record->setMask(BitMask32(0x090A0B0C));
    record->setMediaID(0x1112131415161718);
    record->setDateTime(TestTime);
    record->setSecondMask(BitMask32(0x31323334));
    record->setSectionID(0x35363738);
    // Raw bytes at offset 36, identical in both byte orders.
    record->setBytes({0xA1, 0xA2, 0xA3, 0xA4});
    record->setText("data line");
    record->setDataValue(0x41424344);
    return record;
}

std::unique_ptr<ISerializable> filledDataIndex() {
    auto record = std::make_unique<DataIndexElement>();
    record->setMediaID(0x1112131415161718);
    record->setMask(BitMask32(0x01020304));
    record->setDateTime(TestTime);
    // Four bytes each at offsets 20 to 51, before the raw bytes at 52.
    record->setIndexValues(
        {0x60616263, 0x61626364, 0x62636465, 0x63646566, 0x64656667, 0x65666768, 0x66676869, 0x6768696A});
    record->setBytes({0xB1, 0xB2, 0xB3, 0xB4});
    record->setIndexValue(0x71727374);
    return record;
}

std::unique_ptr<ISerializable> filledInfo() {
    // Name at offset 0 and value at offset 32, each followed by zeros in the image.
    return std::make_unique<InfoElement>("storage.name", "Kavrion test");
}

std::unique_ptr<ISerializable> filledLog() {
    auto record = std::make_unique<LogElement>();
    record->setMessageNumber(0x01020304);
    record->setDateTime(TestTime);
    record->setKind(0x0506);
    record->setChunkIndex(0x0708);
    record->setText("log chunk");
    return record;
}

std::vector<RecordCase> recordCases() {
    std::vector<Piece> dataIndexValues;
    const uint32_t values[8] = {0x60616263, 0x61626364, 0x62636465, 0x63646566,
                                0x64656667, 0x65666768, 0x66676869, 0x6768696A};
    // Offset 20 + 4 * i runs from 20 for i = 0 to 48 for i = 7, so the last value ends at 52,
    // where the raw bytes begin.
    for (uint32_t i = 0; i < 8; ++i) dataIndexValues.push_back(integer(20 + 4 * i, 4, values[i]));

    // Offsets a table leaves out must be zero, such as Event's bytes 2 and 3 or Media's 58 to 63,
    // and each text is followed by zero bytes up to the next field.
    return {
        {"Media", 64, maker<MediaElement>(), filledMedia,
         concat({{integer(0, 2, 0x0102), integer(2, 2, 0x0304), integer(4, 4, 0x05060708),
                  integer(8, 4, 0x090A0B0C), integer(12, 4, 0x00010D0E), integer(16, 8, 0x1112131415161718)},
                 dateTime(24),
                 {integer(32, 2, 0x2122), integer(34, 2, 0x2324), integer(36, 4, 0x25262728),
                  integer(40, 8, 0x292A2B2C2D2E2F30), integer(48, 4, 0x31323334), integer(52, 4, 0x00003536),
                  integer(56, 1, 0x37), integer(57, 1, 0x38)}}),
         false},
        {"Timeline", 64, maker<TimelineElement>(), filledTimeline,
         concat({{integer(0, 2, 0x0102), integer(2, 2, 0x0304), integer(4, 4, 0x05060708),
                  integer(8, 4, 0x090A0B0C), integer(12, 4, 0x0D0E0F10)},
                 dateTime(16),
                 {integer(24, 8, 0x1112131415161718), integer(32, 4, 0x191A1B1C), integer(36, 4, 0x1D1E1F20),
                  integer(40, 4, 0x21222324), integer(44, 4, 0x25262728), integer(48, 4, 0x292A2B2C)}}),
         true},
        {"RecordingTable", 64, maker<RecordingTableElement>(), filledRecordingTable,
         concat({dateTime(0),
                 {integer(8, 4, 0x01020304), integer(12, 4, 0x05060708), integer(16, 4, 0x090A0B0C),
                  integer(20, 4, 0x0D0E0F10), integer(24, 8, 0x1112131415161718), integer(32, 4, 0x191A1B1C),
                  integer(36, 4, 0x1D1E1F20), integer(40, 4, 0x21222324)}}),
         true},
        {"Event", 64, maker<EventElement>(), filledEvent,
         concat({{integer(0, 1, 7), integer(1, 1, 0x08), integer(4, 4, 0x01020304),
                  integer(8, 8, 0x1112131415161718)},
                 dateTime(16),
                 {integer(24, 4, 0x191A1B1C), integer(28, 4, 0x1D1E1F20), integer(32, 4, 0x21222324)}}),
         true},
        {"TextIn", 128, maker<TextInElement>(), filledTextIn,
         concat({{integer(0, 2, 0x0102), integer(2, 2, 0x0304), integer(4, 4, 0x05060708),
                  integer(8, 4, 0x090A0B0C), integer(16, 8, 0x1112131415161718)},
                 dateTime(24),
                 {integer(32, 4, 0x21222324), integer(36, 4, 0x25262728), integer(48, 4, 0x31323334),
                  integer(52, 4, 0x35363738), integer(56, 4, 0x393A3B3C), text(60, "text-in line")}}),
         true},
        {"Data", 128, maker<DataElement>(), filledData,
         concat({{integer(0, 2, 0x0102), integer(2, 2, 0x0304), integer(4, 4, 0x05060708),
                  integer(8, 4, 0x090A0B0C), integer(12, 8, 0x1112131415161718)},
                 dateTime(20),
                 {integer(28, 4, 0x31323334), integer(32, 4, 0x35363738), raw(36, {0xA1, 0xA2, 0xA3, 0xA4}),
                  text(40, "data line"), integer(124, 4, 0x41424344)}}),
         true},
        {"DataIndex", 64, maker<DataIndexElement>(), filledDataIndex,
         concat({{integer(0, 8, 0x1112131415161718), integer(8, 4, 0x01020304)},
                 dateTime(12),
                 dataIndexValues,
                 {raw(52, {0xB1, 0xB2, 0xB3, 0xB4}), integer(56, 4, 0x71727374)}}),
         true},
        {"Info",
         64,
         maker<InfoElement>(),
         filledInfo,
         {text(0, "storage.name"), text(32, "Kavrion test")},
         true},
        {"Log", 64, maker<LogElement>(), filledLog,
         concat({{integer(0, 4, 0x01020304)},
                 dateTime(4),
                 {integer(12, 2, 0x0506), integer(14, 2, 0x0708), text(16, "log chunk")}}),
         true},
    };
}

// GoogleTest prints a parameter through a PrintTo found in its type's namespace, so failures name
// the kind instead of dumping the struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << c.name;
}

using LayoutParam = std::tuple<RecordCase, uint32_t>;

// Each parameter pairs one record kind with one byte order.
class RecordLayoutTest : public ::testing::TestWithParam<LayoutParam> {
protected:
    const RecordCase& kind() const { return std::get<0>(GetParam()); }
    uint32_t byteOrder() const { return std::get<1>(GetParam()); }
    // Built anew on each call from the case's table and the current byte order.
    Bytes expected() const { return image(kind().size, kind().pieces, byteOrder()); }

    // A record at `offset` inside Fill bytes, with room for `after` more bytes behind it.
    Bytes framed(uint32_t offset, const Bytes& record, uint32_t after) const {
        // Fill bytes on both sides catch a write that starts early or runs long.
        Bytes bytes(offset, Fill);
        bytes.insert(bytes.end(), record.begin(), record.end());
        bytes.insert(bytes.end(), after, Fill);
        return bytes;
    }
    // Writes at the cursor into a buffer of exactly the record's size, so comparing the result
    // with expected() checks every field that a read restored, reserved bytes included.
    Bytes rewrite(ISerializable& record) const {
        Bytes bytes(kind().size, Fill);
        Buffer buffer(bytes.data(), kind().size, byteOrder());
        record.write(buffer);
        return bytes;
    }
};

TEST_P(RecordLayoutTest, WritingAtTheCursorPutsEveryFieldAtItsOffsetAndZerosTheReservedBytes) {
    auto record = kind().makeFilled();
    // Three Fill bytes before the record and five after it catch writes outside it.
    const uint32_t start = 3;
    Bytes bytes(start + kind().size + 5, Fill);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), byteOrder());
    buffer.setPosition(start);

    record->write(buffer);

    EXPECT_EQ(bytes, framed(start, expected(), 5));
    // The cursor ends just after the record; for Media that is just after the 64-byte header.
    EXPECT_EQ(buffer.position(), start + kind().size);

    // Tracks append through encode, which write(Buffer&) forwards to.
    if (auto* recordable = dynamic_cast<IRecordable*>(record.get())) {
        Bytes encoded(start + kind().size + 5, Fill);
        Buffer target(encoded.data(), static_cast<uint32_t>(encoded.size()), byteOrder());
        target.setPosition(start);
        recordable->encode(target);
        EXPECT_EQ(encoded, bytes);
        // encode moves the cursor by headerSize and not by size, which for Media would also count
        // the announced payload.
        EXPECT_EQ(target.position(), start + recordable->headerSize());
    }
}

TEST_P(RecordLayoutTest, WritingAtAnOffsetLeavesTheCursorAlone) {
    auto record = kind().makeFilled();
    const uint32_t start = 7;
    Bytes bytes(start + kind().size, Fill);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), byteOrder());
    // The cursor is at 2, away from both 0 and the write offset, so a write that used or moved it
    // would show.
    buffer.setPosition(2);

    record->write(buffer, start);

    // Media headers are only ever appended: an in-place write changes nothing.
    const Bytes want = kind().writesAtOffset ? framed(start, expected(), 0) : Bytes(bytes.size(), Fill);
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(buffer.position(), 2u);
}

TEST_P(RecordLayoutTest, ReadingAtAnOffsetRestoresEveryField) {
    Bytes bytes = framed(5, expected(), 3);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), byteOrder());
    auto record = kind().make();

    record->read(buffer, 5);

    // Reading at an offset leaves the cursor where it was, here at 0.
    EXPECT_EQ(buffer.position(), 0u);
    // Media's size adds the data and extra sizes from the header: 64 + 68878 + 13622 = 82564,
    // although the buffer holds only 72 bytes. For the other kinds, size is the image size.
    EXPECT_EQ(record->size(), kind().name == "Media" ? 64u + 0x00010D0E + 0x00003536 : kind().size);
    EXPECT_EQ(rewrite(*record), expected());
}

TEST_P(RecordLayoutTest, ReadingAtTheCursorAdvancesPastTheWholeRecord) {
    Bytes bytes = framed(5, expected(), 3);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), byteOrder());
    buffer.setPosition(5);
    auto record = kind().make();

    record->read(buffer);

    // The cursor moves past the header image only; a Media record's announced payload is not
    // skipped.
    EXPECT_EQ(buffer.position(), 5 + kind().size);
    EXPECT_EQ(rewrite(*record), expected());
}

TEST_P(RecordLayoutTest, ARecordThatDoesNotFitTheBufferIsNeitherWrittenNorRead) {
    auto filled = kind().makeFilled();
    // One byte short of the record.
    Bytes bytes(kind().size - 1, Fill);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), byteOrder());

    EXPECT_THROW(filled->write(buffer), Exception);
    // Media's write at an offset writes nothing, so it has nothing to refuse.
    if (kind().writesAtOffset) {
        EXPECT_THROW(filled->write(buffer, 0), Exception);
    }
    EXPECT_EQ(bytes, Bytes(kind().size - 1, Fill)) << "a write that does not fit must not start";
    EXPECT_EQ(buffer.position(), 0u);

    EXPECT_THROW(filled->read(buffer), Exception);
    EXPECT_THROW(filled->read(buffer, 0), Exception);
    // An offset near the top of the 32-bit range must not wrap around to the start.
    EXPECT_THROW(filled->read(buffer, UINT32_MAX - 4), Exception);
    EXPECT_EQ(buffer.position(), 0u);
    // rewrite reproduces the filled image only if every failed read left all fields unchanged.
    EXPECT_EQ(rewrite(*filled), expected()) << "a failed read must leave the record as it was";
}

std::string layoutName(const ::testing::TestParamInfo<LayoutParam>& info) {
    // GoogleTest needs test names made of letters, digits and underscores, such as
    // Media_LittleEndian.
    return std::get<0>(info.param).name +
           (std::get<1>(info.param) == ByteOrder::LittleEndian ? "_LittleEndian" : "_BigEndian");
}

// Nine kinds times two byte orders give 18 instances of each of the five parameterized tests.
INSTANTIATE_TEST_SUITE_P(AllKinds, RecordLayoutTest,
                         ::testing::Combine(::testing::ValuesIn(recordCases()),
                                            ::testing::Values(ByteOrder::LittleEndian, ByteOrder::BigEndian)),
                         layoutName);

// One image typed out in full, so that a fault shared by the image builder and the records
// cannot hide.
TEST(RecordFormatsTest, TimelineRecordInLittleEndianByteForByte) {
    const Bytes want = {
        0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09, 0x10, 0x0F, 0x0E, 0x0D,
        0xDA, 0x07, 0x03, 0x01, 0x24, 0x09, 0x08, 0x07, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,
        0x1C, 0x1B, 0x1A, 0x19, 0x20, 0x1F, 0x1E, 0x1D, 0x24, 0x23, 0x22, 0x21, 0x28, 0x27, 0x26, 0x25,
        0x2C, 0x2B, 0x2A, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    Bytes bytes(64, Fill);
    Buffer buffer(bytes.data(), 64, ByteOrder::LittleEndian);
    // Written at offset 0 into a Fill buffer, so the zeros at the end of want must come from the
    // writer.
    filledTimeline()->write(buffer, 0);
    EXPECT_EQ(bytes, want);
}

TEST(RecordFormatsTest, AnUnsetTimeIsStoredAsAllOnesAndReadsBackUnset) {
    // Zeros, so the all-ones time must be written by the record itself.
    Bytes bytes(64, 0);
    Buffer buffer(bytes.data(), 64, ByteOrder::BigEndian);
    // A default record has no time set; its time takes bytes 0 to 7 of the layout.
    RecordingTableElement().write(buffer, 0);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), Bytes(8, 0xFF));

    RecordingTableElement read;
    // Preset, so read must overwrite it for isUnset to hold.
    read.setDateTime(TestTime);
    read.read(buffer, 0);
    EXPECT_TRUE(read.dateTime().isUnset());
}

}  // namespace
}  // namespace vorlan
