// What sets the kinds apart beyond their layouts: sizes, which records feed the page mask, event
// type names, and how one kind is filled from another.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/DataIndexElement.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/records/InfoElement.h"
#include "vorlan/records/LogElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TextInElement.h"
#include "vorlan/records/TimelineElement.h"

namespace vorlan {
namespace {

using Bytes = std::vector<uint8_t>;

// Fill bytes let a test see that a write touched nothing.
constexpr uint8_t Fill = 0xAA;  // what surrounds a record in the test buffers

// 2010/03/01 09:08:07, nine hours east of UTC.
const DateTime TestTime(2010, 3, 1, 9, 8, 7, 32400);

// The payload size of such a record is dataSize + extraSize, for example 1000 + 28 = 1028 in the
// sizes test.
std::unique_ptr<IRecordable> media(uint16_t mediaType, uint32_t dataSize = 0, uint32_t extraSize = 0) {
    auto record = std::make_unique<MediaElement>();
    record->setMediaType(mediaType);
    record->setDataSize(dataSize);
    record->setExtraSize(extraSize);
    return record;
}

std::unique_ptr<IRecordable> timeline(uint16_t mediaType) {
    auto record = std::make_unique<TimelineElement>();
    record->setMediaType(mediaType);
    return record;
}

// For kinds whose own class provides setMediaType.
template <typename T>
std::unique_ptr<IRecordable> linked(uint16_t mediaType) {
    auto record = std::make_unique<T>();
    record->setMediaType(mediaType);
    return record;
}

TEST(RecordFormatsTest, SizesOfEveryKind) {
    struct Case {
        const char* name;
        std::unique_ptr<IRecordable> record;
        unsigned headerSize;
        unsigned payloadSize;
    };
    // Only Media carries a payload here; for every other case size equals headerSize, which is 64
    // or 128.
    Case cases[] = {
        {"media frame", media(MediaType::Video, 1000, 28), 64, 1028},
        {"media without extra bytes", media(MediaType::Video, 1000, 0), 64, 1000},
        {"empty media", media(MediaType::Audio), 64, 0},
        {"timeline", timeline(MediaType::Video), 64, 0},
        {"recording table", std::make_unique<RecordingTableElement>(), 64, 0},
        {"event", std::make_unique<EventElement>(), 64, 0},
        {"text-in", std::make_unique<TextInElement>(), 128, 0},
        {"data", std::make_unique<DataElement>(), 128, 0},
        {"data index", std::make_unique<DataIndexElement>(), 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record->headerSize(), c.headerSize);
        EXPECT_EQ(c.record->payloadSize(), c.payloadSize);
        // The header plus the payload, for example 64 + 1028 = 1092 for the first case.
        EXPECT_EQ(c.record->size(), c.headerSize + c.payloadSize);
    }
    // Checked apart from the table, whose cases hold IRecordable pointers.
    EXPECT_EQ(InfoElement().size(), 64u);
    EXPECT_EQ(LogElement().size(), 64u);
}

TEST(RecordFormatsTest, OnlyVideoAndTheTableAndEventRecordsContributeToThePageMask) {
    struct Case {
        const char* name;
        std::unique_ptr<IRecordable> record;
        bool hasMask;
    };
    // For Media and Timeline the result follows the media type, and among these cases only Video
    // counts; the recording table and the event count with default fields, while text-in, data and
    // data index do not count in any case here.
    Case cases[] = {
        {"video frame", media(MediaType::Video), true},
        {"audio frame", media(MediaType::Audio), false},
        {"text-in as a media record", media(MediaType::TextIn), false},
        {"timeline of video", timeline(MediaType::Video), true},
        {"timeline of audio", timeline(MediaType::Audio), false},
        {"timeline of data", timeline(MediaType::Data), false},
        {"recording table", std::make_unique<RecordingTableElement>(), true},
        {"event", std::make_unique<EventElement>(), true},
        {"text-in, even with media type 0", linked<TextInElement>(MediaType::Video), false},
        {"data, even with media type 0", linked<DataElement>(MediaType::Video), false},
        {"data index", std::make_unique<DataIndexElement>(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.record->hasMask(), c.hasMask) << c.name;
}

TEST(RecordFormatsTest, TextInAndDataRecordsStartWithTheirMediaTypes) {
    EXPECT_EQ(TextInElement().mediaType(), MediaType::TextIn);
    EXPECT_EQ(DataElement().mediaType(), MediaType::Data);
}

TEST(RecordKindsTest, KindsWithoutPayloadWriteNothing) {
    std::unique_ptr<IRecordable> kinds[] = {
        timeline(MediaType::Video),       std::make_unique<RecordingTableElement>(),
        std::make_unique<EventElement>(), std::make_unique<TextInElement>(),
        std::make_unique<DataElement>(),  std::make_unique<DataIndexElement>(),
    };
    for (const auto& record : kinds) {
        Bytes bytes(16, Fill);
        Buffer buffer(bytes.data(), 16, ByteOrder::LittleEndian);
        // These kinds announce no payload, yet a 10-byte range is accepted without an exception,
        // unlike with Media, and nothing is written.
        record->writePayload(buffer, 0, 10);
        EXPECT_EQ(bytes, Bytes(16, Fill));
        EXPECT_EQ(buffer.position(), 0u);
    }
}

TEST(RecordFormatsTest, EventTypeNames) {
    const struct {
        uint8_t type;
        const char* name;
    } cases[] = {{0, "UNKNOWN"}, {1, "VideoLoss"}, {2, "Motion"},  {3, "Sensor"},   {4, "TextIn"},
                 {5, "Panic"},   {6, "Gravity"},   {7, "UNKNOWN"}, {255, "UNKNOWN"}};
    // Types 1 to 6 have names; 0, 7 and 255 all fall back to "UNKNOWN".
    for (const auto& c : cases) {
        EventElement event;
        event.setEventType(c.type);
        // int{} makes a failure message print the number instead of the byte as a character.
        EXPECT_STREQ(event.typeName(), c.name) << int{c.type};
    }
}

TEST(RecordFormatsTest, UnnamedEventTypesAreStoredUnchanged) {
    for (uint8_t type : {uint8_t{0}, uint8_t{7}}) {
        EventElement written;
        written.setEventType(type);
        Bytes bytes(64, Fill);
        Buffer buffer(bytes.data(), 64, ByteOrder::LittleEndian);
        written.write(buffer, 0);
        EventElement read;
        // Preset to a named type, so a read that lost an unnamed value would leave 3 behind.
        read.setEventType(3);
        read.read(buffer, 0);
        // A type without a name reads back as the same number, not as one shared unknown value.
        EXPECT_EQ(read.eventType(), type);
    }
}

TEST(RecordFormatsTest, ATimelineRecordTakesTheIndexedRecordsFieldsAndSize) {
    MediaElement frame;
    frame.setMediaType(MediaType::Video);
    frame.setSequence(2);
    frame.setKeyGroup(41);
    frame.setMask(BitMask32(1));
    frame.setSecondMask(BitMask32(6));
    frame.setDateTime(TestTime);
    frame.setMediaID(900);
    frame.setDataSize(1000);
    frame.setExtraSize(28);
    TimelineElement scratch;
    // Preset, so the check below can show that fillFrom leaves it alone.
    scratch.setPreviousPosition(PagePosition(4, 192));

    // fillFrom copies the common fields, stores the given position, and sets mediaSize to the
    // source's full size.
    scratch.fillFrom(frame, PagePosition(12, 4000));

    EXPECT_EQ(scratch.mediaType(), MediaType::Video);
    EXPECT_EQ(scratch.sequence(), 2);
    EXPECT_EQ(scratch.keyGroup(), 41u);
    EXPECT_EQ(scratch.mask(), BitMask32(1));
    EXPECT_EQ(scratch.secondMask(), BitMask32(6));
    EXPECT_EQ(scratch.dateTime(), TestTime);
    EXPECT_EQ(scratch.mediaID(), 900u);
    EXPECT_EQ(scratch.mediaPosition(), PagePosition(12, 4000));
    // 64 + 1000 + 28 = 1092, header and payload together.
    EXPECT_EQ(scratch.mediaSize(), 64u + 1000 + 28);
    EXPECT_EQ(scratch.previousPosition(), PagePosition(4, 192)) << "the timeline sets it on its own";

    TextInElement text;
    text.setMediaID(901);
    // A text-in record without payload gives its 128-byte header as the size and its own default
    // media type.
    scratch.fillFrom(text, PagePosition(13, 128));
    EXPECT_EQ(scratch.mediaType(), MediaType::TextIn);
    EXPECT_EQ(scratch.mediaSize(), 128u);
}

TEST(RecordFormatsTest, CopyingTheCommonFieldsLeavesTheKindsOwnFields) {
    MediaElement frame;
    frame.setMediaType(MediaType::Data);
    frame.setSequence(1);
    frame.setKeyGroup(7);
    frame.setMask(BitMask32(4));
    frame.setMediaID(33);
    frame.setDateTime(TestTime);
    frame.setSecondMask(BitMask32(8));
    DataElement data;
    data.setSectionID(5);
    data.setText("kept");

    // Copies the fields the kinds share; DataElement's section ID and text stay as they were.
    data.copyCommonFields(frame);

    EXPECT_EQ(data.mediaType(), MediaType::Data);
    EXPECT_EQ(data.sequence(), 1);
    EXPECT_EQ(data.keyGroup(), 7u);
    EXPECT_EQ(data.mask(), BitMask32(4));
    EXPECT_EQ(data.mediaID(), 33u);
    EXPECT_EQ(data.dateTime(), TestTime);
    EXPECT_EQ(data.secondMask(), BitMask32(8));
    EXPECT_EQ(data.sectionID(), 5u);
    EXPECT_STREQ(data.text(), "kept");
}

}  // namespace
}  // namespace vorlan
