/*
 * Encodes and decodes the fixed 128-byte data record at a given offset, field by field, in the
 * buffer's byte order. The linked fields inherited from the base come first, followed by the
 * section ID, four raw bytes, the text and the data value. The record has no payload, so
 * writePayload does nothing.
 */
#include "vorlan/records/DataElement.h"

#include "foundation/Buffer.h"
#include "vorlan/records/MediaType.h"

namespace vorlan {

namespace {

namespace Field {
// Offsets are from the record start, and each trailing number is the field's width in bytes. The
// fields tile the record with no gap: the text at 40 spans 84 bytes to 124, where the 4-byte data
// value ends the record at 128.
constexpr uint32_t MediaType = 0;    // 2
constexpr uint32_t Sequence = 2;     // 2
constexpr uint32_t KeyGroup = 4;     // 4
constexpr uint32_t Mask = 8;         // 4
constexpr uint32_t MediaID = 12;     // 8
constexpr uint32_t DateTime = 20;    // 8
constexpr uint32_t SecondMask = 28;  // 4
constexpr uint32_t SectionID = 32;   // 4
constexpr uint32_t Bytes = 36;       // 4 single bytes
constexpr uint32_t Text = 40;        // 84
constexpr uint32_t DataValue = 124;  // 4
}  // namespace Field

}  // namespace

// The base is given the data media type, but read overwrites the stored media type with whatever
// the record holds.
DataElement::DataElement() : TimelineLinkedElement(MediaType::Data) {}

DataElement::~DataElement() = default;

void DataElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    // The whole record is range-checked before any member is assigned, so a record that runs past
    // the end fails with this object unchanged.
    in.at(offset, Size);
    _mediaType = in.getUInt16(offset + Field::MediaType);
    _sequence = in.getUInt16(offset + Field::Sequence);
    _keyGroup = in.getUInt32(offset + Field::KeyGroup);
    _mask.setValue(in.getUInt32(offset + Field::Mask));
    _mediaID = in.getUInt64(offset + Field::MediaID);
    _dateTime.read(buffer, offset + Field::DateTime);
    _secondMask.setValue(in.getUInt32(offset + Field::SecondMask));
    _sectionID = in.getUInt32(offset + Field::SectionID);
    // The bytes are copied one at a time, so they keep their stored order whatever the buffer's
    // byte order is.
    for (uint32_t i = 0; i < _bytes.size(); ++i) _bytes[i] = in.getUInt8(offset + Field::Bytes + i);
    _text.read(in, offset + Field::Text);
    _dataValue = in.getUInt32(offset + Field::DataValue);
}

void DataElement::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a record that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    buffer.putUInt16(offset + Field::MediaType, _mediaType);
    buffer.putUInt16(offset + Field::Sequence, _sequence);
    buffer.putUInt32(offset + Field::KeyGroup, _keyGroup);
    buffer.putUInt32(offset + Field::Mask, _mask.value());
    buffer.putUInt64(offset + Field::MediaID, _mediaID);
    _dateTime.write(buffer, offset + Field::DateTime);
    buffer.putUInt32(offset + Field::SecondMask, _secondMask.value());
    buffer.putUInt32(offset + Field::SectionID, _sectionID);
    buffer.write(offset + Field::Bytes, _bytes.data(), static_cast<uint32_t>(_bytes.size()));
    _text.write(buffer, offset + Field::Text);
    buffer.putUInt32(offset + Field::DataValue, _dataValue);
}

void DataElement::writePayload(Buffer&, unsigned, unsigned) const {}

}  // namespace vorlan
