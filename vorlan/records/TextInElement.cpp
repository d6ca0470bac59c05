/*
 * Encodes and decodes the 128-byte text-in record: the timeline-linked fields, three values, the
 * section ID and a 64-byte text, at fixed offsets. Three reserved gaps are zeroed on every write.
 * Read and write both check the full 128 bytes before any field. Read also clears the previous
 * position, which the stored record does not hold.
 */
#include "vorlan/records/TextInElement.h"

#include "foundation/Buffer.h"
#include "vorlan/records/MediaType.h"

namespace vorlan {

namespace {

namespace Field {
// Byte offsets, with widths in the trailing comments. The widths add to 128, and the gaps at 12,
// 40 and 124 are reserved.
constexpr uint32_t MediaType = 0;    // 2
constexpr uint32_t Sequence = 2;     // 2
constexpr uint32_t KeyGroup = 4;     // 4
constexpr uint32_t Mask = 8;         // 4
constexpr uint32_t Reserved12 = 12;  // 4
constexpr uint32_t MediaID = 16;     // 8
constexpr uint32_t DateTime = 24;    // 8
constexpr uint32_t Value1 = 32;      // 4
constexpr uint32_t Value2 = 36;      // 4
constexpr uint32_t Reserved40 = 40;  // 8
constexpr uint32_t SecondMask = 48;  // 4
constexpr uint32_t SectionID = 52;   // 4
constexpr uint32_t Value3 = 56;      // 4
constexpr uint32_t Text = 60;        // 64
constexpr uint32_t Reserved = 124;   // 4
}  // namespace Field

}  // namespace

// The constructor sets the media type to text-in. A later read replaces it with whatever type code
// the stored record holds.
TextInElement::TextInElement() : TimelineLinkedElement(MediaType::TextIn) {}

TextInElement::~TextInElement() = default;

void TextInElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    // Checks all 128 bytes first, so a short buffer fails before any member changes.
    in.at(offset, Size);
    _mediaType = in.getUInt16(offset + Field::MediaType);
    _sequence = in.getUInt16(offset + Field::Sequence);
    _keyGroup = in.getUInt32(offset + Field::KeyGroup);
    _mask.setValue(in.getUInt32(offset + Field::Mask));
    _mediaID = in.getUInt64(offset + Field::MediaID);
    _dateTime.read(buffer, offset + Field::DateTime);
    _value1 = in.getUInt32(offset + Field::Value1);
    _value2 = in.getUInt32(offset + Field::Value2);
    _secondMask.setValue(in.getUInt32(offset + Field::SecondMask));
    _sectionID = in.getUInt32(offset + Field::SectionID);
    _value3 = in.getUInt32(offset + Field::Value3);
    // Takes bytes up to the first zero, at most 63 of them, so the 64th stored byte is never taken
    // as text.
    _text.read(in, offset + Field::Text);
    // Nothing is stored for this field, so it is reset; otherwise a value from the record read
    // before would survive.
    _previousPosition = PagePosition();
}

void TextInElement::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a record that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    buffer.putUInt16(offset + Field::MediaType, _mediaType);
    buffer.putUInt16(offset + Field::Sequence, _sequence);
    buffer.putUInt32(offset + Field::KeyGroup, _keyGroup);
    buffer.putUInt32(offset + Field::Mask, _mask.value());
    // Zeroes the 4 reserved bytes from 12 up to MediaID at 16.
    buffer.fill(offset + Field::Reserved12, 0, Field::MediaID - Field::Reserved12);
    buffer.putUInt64(offset + Field::MediaID, _mediaID);
    _dateTime.write(buffer, offset + Field::DateTime);
    buffer.putUInt32(offset + Field::Value1, _value1);
    buffer.putUInt32(offset + Field::Value2, _value2);
    // Zeroes the 8 reserved bytes from 40 up to SecondMask at 48.
    buffer.fill(offset + Field::Reserved40, 0, Field::SecondMask - Field::Reserved40);
    buffer.putUInt32(offset + Field::SecondMask, _secondMask.value());
    buffer.putUInt32(offset + Field::SectionID, _sectionID);
    buffer.putUInt32(offset + Field::Value3, _value3);
    _text.write(buffer, offset + Field::Text);
    // Zeroes the last 4 bytes, 124 to 128.
    buffer.fill(offset + Field::Reserved, 0, Size - Field::Reserved);
}

// Does nothing, because payloadSize is 0 and there are no payload bytes to copy.
void TextInElement::writePayload(Buffer&, unsigned, unsigned) const {}

}  // namespace vorlan
