/*
 * Encodes and decodes the 64-byte recording-table record at fixed offsets in a buffer. Read and
 * write both range-check the whole record before touching a field. The record has no payload.
 */
#include "vorlan/records/RecordingTableElement.h"

#include "foundation/Buffer.h"
#include "vorlan/records/PositionField.h"

namespace vorlan {

namespace {

namespace Field {
// These are byte offsets inside the record, and each trailing number is the field's width. The
// widths add up to Size: 8+4+4+8+8+8+4+20 = 64.
constexpr uint32_t DateTime = 0;           // 8
constexpr uint32_t Mask = 8;               // 4
constexpr uint32_t SectionID = 12;         // 4
constexpr uint32_t TimelinePos = 16;       // 8
constexpr uint32_t MediaID = 24;           // 8
constexpr uint32_t PreviousPosition = 32;  // 8
constexpr uint32_t SecondMask = 40;        // 4
// Runs from byte 44 to the end of the record and is never decoded; write fills it with zeros.
constexpr uint32_t Reserved = 44;          // 20
}  // namespace Field

}  // namespace

RecordingTableElement::~RecordingTableElement() = default;

void RecordingTableElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    // Checks the whole 64 bytes first, so a buffer too short for the record fails before any
    // member is overwritten.
    in.at(offset, Size);
    _dateTime.read(buffer, offset + Field::DateTime);
    _mask.setValue(in.getUInt32(offset + Field::Mask));
    _sectionID = in.getUInt32(offset + Field::SectionID);
    _timelinePos = PositionField::read(in, offset + Field::TimelinePos);
    _mediaID = in.getUInt64(offset + Field::MediaID);
    _previousPosition = PositionField::read(in, offset + Field::PreviousPosition);
    _secondMask.setValue(in.getUInt32(offset + Field::SecondMask));
}

void RecordingTableElement::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a record that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    _dateTime.write(buffer, offset + Field::DateTime);
    buffer.putUInt32(offset + Field::Mask, _mask.value());
    buffer.putUInt32(offset + Field::SectionID, _sectionID);
    PositionField::write(buffer, offset + Field::TimelinePos, _timelinePos);
    buffer.putUInt64(offset + Field::MediaID, _mediaID);
    PositionField::write(buffer, offset + Field::PreviousPosition, _previousPosition);
    buffer.putUInt32(offset + Field::SecondMask, _secondMask.value());
    // Zeroes the 20 reserved bytes (64 - 44), so earlier page contents never remain in them.
    buffer.fill(offset + Field::Reserved, 0, Size - Field::Reserved);
}

// Does nothing, because payloadSize is 0 and there are no payload bytes to copy.
void RecordingTableElement::writePayload(Buffer&, unsigned, unsigned) const {}

}  // namespace vorlan
