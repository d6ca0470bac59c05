/*
 * Encodes and decodes the fixed 64-byte event record at a given offset, and maps event type
 * numbers to names. Only some bytes carry fields. The read skips the 2 reserved bytes at 2 and the
 * 28 at 36, and the write zeros both so no leftover bytes stay in the page.
 */
#include "vorlan/records/EventElement.h"

#include "foundation/Buffer.h"
#include "vorlan/records/PositionField.h"

namespace vorlan {

namespace {

namespace Field {
constexpr uint32_t EventType = 0;     // 1
constexpr uint32_t EventID = 1;       // 1
// Padding up to the mask at 4; it is never read and is zeroed on write.
constexpr uint32_t Reserved2 = 2;     // 2
constexpr uint32_t Mask = 4;          // 4
constexpr uint32_t MediaID = 8;       // 8
constexpr uint32_t DateTime = 16;     // 8
constexpr uint32_t TimelinePos = 24;  // 8
constexpr uint32_t SectionID = 32;    // 4
constexpr uint32_t Reserved = 36;     // 28
}  // namespace Field

}  // namespace

EventElement::~EventElement() = default;

const char* EventElement::typeName(uint8_t eventType) {
    // Any value outside the six named types falls to UNKNOWN, including 0, the type of a
    // default-constructed record.
    switch (eventType) {
        case VideoLoss:
            return "VideoLoss";
        case Motion:
            return "Motion";
        case Sensor:
            return "Sensor";
        case TextIn:
            return "TextIn";
        case Panic:
            return "Panic";
        case Gravity:
            return "Gravity";
        default:
            return "UNKNOWN";
    }
}

void EventElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    in.at(offset, Size);
    _eventType = in.getUInt8(offset + Field::EventType);
    _eventID = in.getUInt8(offset + Field::EventID);
    _mask.setValue(in.getUInt32(offset + Field::Mask));
    _mediaID = in.getUInt64(offset + Field::MediaID);
    _dateTime.read(buffer, offset + Field::DateTime);
    // The 8-byte position of the event's timeline record is decoded by PositionField, the same
    // helper the write uses to encode it.
    _timelinePos = PositionField::read(in, offset + Field::TimelinePos);
    _sectionID = in.getUInt32(offset + Field::SectionID);
}

void EventElement::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a record that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    buffer.putUInt8(offset + Field::EventType, _eventType);
    buffer.putUInt8(offset + Field::EventID, _eventID);
    // Mask - Reserved2 = 4 - 2 = 2 zero bytes.
    buffer.fill(offset + Field::Reserved2, 0, Field::Mask - Field::Reserved2);
    buffer.putUInt32(offset + Field::Mask, _mask.value());
    buffer.putUInt64(offset + Field::MediaID, _mediaID);
    _dateTime.write(buffer, offset + Field::DateTime);
    PositionField::write(buffer, offset + Field::TimelinePos, _timelinePos);
    buffer.putUInt32(offset + Field::SectionID, _sectionID);
    // Size - Reserved = 64 - 36 = 28 zero bytes fill the tail.
    buffer.fill(offset + Field::Reserved, 0, Size - Field::Reserved);
}

void EventElement::writePayload(Buffer&, unsigned, unsigned) const {}

}  // namespace vorlan
