/*
 * Encodes and decodes the 64-byte timeline record and builds one from the record it indexes.
 * fillFrom copies the linked record's common fields, where it lies and its full stored size. The
 * previous-position link is set separately by the caller. Read and write range-check all 64 bytes
 * before any field.
 */
#include "vorlan/records/TimelineElement.h"

#include "foundation/Buffer.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/PositionField.h"
#include "vorlan/records/TimelineLinkedElement.h"

namespace vorlan {

namespace {

namespace Field {
// Byte offsets, with widths in the trailing comments. The widths sum to 64:
// 2+2+4+4+4+8+8+8+8+4+12.
constexpr uint32_t MediaType = 0;          // 2
constexpr uint32_t Sequence = 2;           // 2
constexpr uint32_t KeyGroup = 4;           // 4
constexpr uint32_t Mask = 8;               // 4
constexpr uint32_t SecondMask = 12;        // 4
constexpr uint32_t DateTime = 16;          // 8
constexpr uint32_t MediaID = 24;           // 8
constexpr uint32_t MediaPosition = 32;     // 8
constexpr uint32_t PreviousPosition = 40;  // 8
constexpr uint32_t MediaSize = 48;         // 4
constexpr uint32_t Reserved = 52;          // 12
}  // namespace Field

}  // namespace

TimelineElement::~TimelineElement() = default;

// Decided only by the stored media type. A record filled from an audio frame (type 1) answers
// false even when its mask is non-zero.
bool TimelineElement::hasMask() const {
    return _mediaType == MediaType::Video;
}

void TimelineElement::fillFrom(const TimelineLinkedElement& indexed, const PagePosition& indexedAt) {
    _mediaType = indexed.mediaType();
    _sequence = indexed.sequence();
    _keyGroup = indexed.keyGroup();
    _mask = indexed.mask();
    _secondMask = indexed.secondMask();
    _dateTime = indexed.dateTime();
    _mediaID = indexed.mediaID();
    // Takes the caller's position of the indexed record as given; nothing here checks it.
    _mediaPosition = indexedAt;
    // Example: a MediaElement with 4000 data bytes and 96 extra bytes gives 64 + 4096 = 4160.
    _mediaSize = indexed.headerSize() + indexed.payloadSize();
}

void TimelineElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    // Checks the whole record first, so a short buffer fails before any member changes.
    in.at(offset, Size);
    _mediaType = in.getUInt16(offset + Field::MediaType);
    _sequence = in.getUInt16(offset + Field::Sequence);
    _keyGroup = in.getUInt32(offset + Field::KeyGroup);
    _mask.setValue(in.getUInt32(offset + Field::Mask));
    _secondMask.setValue(in.getUInt32(offset + Field::SecondMask));
    _dateTime.read(buffer, offset + Field::DateTime);
    _mediaID = in.getUInt64(offset + Field::MediaID);
    _mediaPosition = PositionField::read(in, offset + Field::MediaPosition);
    _previousPosition = PositionField::read(in, offset + Field::PreviousPosition);
    _mediaSize = in.getUInt32(offset + Field::MediaSize);
}

void TimelineElement::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a record that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    buffer.putUInt16(offset + Field::MediaType, _mediaType);
    buffer.putUInt16(offset + Field::Sequence, _sequence);
    buffer.putUInt32(offset + Field::KeyGroup, _keyGroup);
    buffer.putUInt32(offset + Field::Mask, _mask.value());
    buffer.putUInt32(offset + Field::SecondMask, _secondMask.value());
    _dateTime.write(buffer, offset + Field::DateTime);
    buffer.putUInt64(offset + Field::MediaID, _mediaID);
    PositionField::write(buffer, offset + Field::MediaPosition, _mediaPosition);
    PositionField::write(buffer, offset + Field::PreviousPosition, _previousPosition);
    buffer.putUInt32(offset + Field::MediaSize, _mediaSize);
    // Zeroes the 12 reserved bytes from 52 to 64.
    buffer.fill(offset + Field::Reserved, 0, Size - Field::Reserved);
}

// Does nothing, because payloadSize is 0 and there are no payload bytes to copy.
void TimelineElement::writePayload(Buffer&, unsigned, unsigned) const {}

}  // namespace vorlan
