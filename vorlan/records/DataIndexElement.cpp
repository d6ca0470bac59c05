/*
 * Encodes and decodes the fixed 64-byte data-index record at a given offset, in the buffer's byte
 * order. It carries no payload, so writePayload does nothing.
 */
#include "vorlan/records/DataIndexElement.h"

#include "foundation/Buffer.h"

namespace vorlan {

namespace {

namespace Field {
constexpr uint32_t MediaID = 0;       // 8
constexpr uint32_t Mask = 8;          // 4
constexpr uint32_t DateTime = 12;     // 8
// These are eight 4-byte values, with value i at 20 + i * IndexValueWidth. The last one sits at 48
// and ends at 52, where the four single bytes begin.
constexpr uint32_t IndexValues = 20;  // 8 x 4
constexpr uint32_t Bytes = 52;        // 4 single bytes
constexpr uint32_t IndexValue = 56;   // 4
constexpr uint32_t Reserved = 60;     // 4
}  // namespace Field

constexpr uint32_t IndexValueWidth = 4;

}  // namespace

DataIndexElement::~DataIndexElement() = default;

void DataIndexElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    // The whole record is checked before any member changes. The four reserved bytes at 60 are
    // never read.
    in.at(offset, Size);
    _mediaID = in.getUInt64(offset + Field::MediaID);
    _mask.setValue(in.getUInt32(offset + Field::Mask));
    _dateTime.read(buffer, offset + Field::DateTime);
    for (uint32_t i = 0; i < _indexValues.size(); ++i) {
        _indexValues[i] = in.getUInt32(offset + Field::IndexValues + i * IndexValueWidth);
    }
    for (uint32_t i = 0; i < _bytes.size(); ++i) _bytes[i] = in.getUInt8(offset + Field::Bytes + i);
    _indexValue = in.getUInt32(offset + Field::IndexValue);
}

void DataIndexElement::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a record that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    buffer.putUInt64(offset + Field::MediaID, _mediaID);
    buffer.putUInt32(offset + Field::Mask, _mask.value());
    _dateTime.write(buffer, offset + Field::DateTime);
    for (uint32_t i = 0; i < _indexValues.size(); ++i) {
        buffer.putUInt32(offset + Field::IndexValues + i * IndexValueWidth, _indexValues[i]);
    }
    buffer.write(offset + Field::Bytes, _bytes.data(), static_cast<uint32_t>(_bytes.size()));
    buffer.putUInt32(offset + Field::IndexValue, _indexValue);
    // Zeros the reserved tail, 64 - 60 = 4 bytes, so earlier buffer contents do not remain there.
    buffer.fill(offset + Field::Reserved, 0, Size - Field::Reserved);
}

void DataIndexElement::writePayload(Buffer&, unsigned, unsigned) const {}

}  // namespace vorlan
