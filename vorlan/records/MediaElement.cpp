/*
 * Encodes the 64-byte media header and moves payload bytes between buffer and memory in chunks, so
 * a payload that continues on the next page can be copied piece by piece. The header is written
 * only through encode, at the buffer's position; the offset write form does nothing. read decodes
 * just the header and clears the payload pointer. After that, readPayload copies payload into
 * caller memory, while writePayload copies from the element's own data pointer.
 */
#include "vorlan/records/MediaElement.h"

#include <cstdint>

#include "foundation/Buffer.h"
#include "foundation/VorlanException.h"
#include "vorlan/records/MediaType.h"

namespace vorlan {

namespace {

// Header offsets; the widths follow from the accessors used.
namespace Field {
constexpr uint32_t MediaType = 0;        // 2
constexpr uint32_t Sequence = 2;         // 2
constexpr uint32_t KeyGroup = 4;         // 4
constexpr uint32_t Mask = 8;             // 4
constexpr uint32_t DataSize = 12;        // 4
constexpr uint32_t MediaID = 16;         // 8
constexpr uint32_t DateTime = 24;        // 8
constexpr uint32_t Width = 32;           // 2
constexpr uint32_t Height = 34;          // 2
constexpr uint32_t TimestampScale = 36;  // 4
constexpr uint32_t Timestamp = 40;       // 8
constexpr uint32_t SecondMask = 48;      // 4
constexpr uint32_t ExtraSize = 52;       // 4
constexpr uint32_t FirstFlag = 56;       // 1
constexpr uint32_t SecondFlag = 57;      // 1
constexpr uint32_t Reserved = 58;        // 6
}  // namespace Field

// The whole record (header and payload) must be measurable in 32 bits: tracks step over media
// records by size(), and a wrapped size could step backwards or not at all.
bool sizeFits(uint32_t dataSize, uint32_t extraSize) {
    // The sum is taken in 64 bits so it cannot wrap. dataSize 4294967231 with extra 0 gives 64 +
    // 4294967231 = 4294967295, which fits; one byte more does not.
    return uint64_t{MediaElement::HeaderSize} + dataSize + extraSize <= UINT32_MAX;
}

}  // namespace

MediaElement::~MediaElement() = default;

unsigned MediaElement::size() const {
    // Header plus payload. read rejects any record whose sum would exceed 32 bits.
    return HeaderSize + payloadSize();
}

bool MediaElement::hasMask() const {
    // Only video records feed their channel mask into the page's item mask.
    return _mediaType == MediaType::Video;
}

void MediaElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    in.at(offset, HeaderSize);
    const uint32_t dataSize = in.getUInt32(offset + Field::DataSize);
    const uint32_t extraSize = in.getUInt32(offset + Field::ExtraSize);
    // Both sizes are checked before any member is assigned, so a corrupt header leaves this
    // element unchanged.
    if (!sizeFits(dataSize, extraSize)) THROW_VORLAN(VorlanError::StorageCorrupted);

    _mediaType = in.getUInt16(offset + Field::MediaType);
    _sequence = in.getUInt16(offset + Field::Sequence);
    _keyGroup = in.getUInt32(offset + Field::KeyGroup);
    _mask.setValue(in.getUInt32(offset + Field::Mask));
    _dataSize = dataSize;
    _mediaID = in.getUInt64(offset + Field::MediaID);
    _dateTime.read(buffer, offset + Field::DateTime);
    _width = in.getUInt16(offset + Field::Width);
    _height = in.getUInt16(offset + Field::Height);
    _timestampScale = in.getUInt32(offset + Field::TimestampScale);
    _timestamp = in.getUInt64(offset + Field::Timestamp);
    _secondMask.setValue(in.getUInt32(offset + Field::SecondMask));
    _extraSize = extraSize;
    _firstFlag = in.getUInt8(offset + Field::FirstFlag);
    _secondFlag = in.getUInt8(offset + Field::SecondFlag);
    // Only the header is read. The payload pointer is cleared so old memory is never written from,
    // and writePayload of a nonzero length now throws.
    _data = nullptr;
}

void MediaElement::write(Buffer&, unsigned) const {}

void MediaElement::encode(Buffer& buffer) const {
    // Checked before the position is taken, so an oversize record throws WriteError with the
    // buffer untouched.
    if (!sizeFits(_dataSize, _extraSize)) THROW_VORLAN(VorlanError::WriteError);
    const uint32_t offset = buffer.position();
    // Checked as a whole first so that a header that does not fit leaves the bytes untouched.
    buffer.at(offset, HeaderSize);
    buffer.putUInt16(offset + Field::MediaType, _mediaType);
    buffer.putUInt16(offset + Field::Sequence, _sequence);
    buffer.putUInt32(offset + Field::KeyGroup, _keyGroup);
    buffer.putUInt32(offset + Field::Mask, _mask.value());
    buffer.putUInt32(offset + Field::DataSize, _dataSize);
    buffer.putUInt64(offset + Field::MediaID, _mediaID);
    _dateTime.write(buffer, offset + Field::DateTime);
    buffer.putUInt16(offset + Field::Width, _width);
    buffer.putUInt16(offset + Field::Height, _height);
    buffer.putUInt32(offset + Field::TimestampScale, _timestampScale);
    buffer.putUInt64(offset + Field::Timestamp, _timestamp);
    buffer.putUInt32(offset + Field::SecondMask, _secondMask.value());
    buffer.putUInt32(offset + Field::ExtraSize, _extraSize);
    buffer.putUInt8(offset + Field::FirstFlag, _firstFlag);
    buffer.putUInt8(offset + Field::SecondFlag, _secondFlag);
    // Zeros the 6 reserved bytes from 58 to 64.
    buffer.fill(offset + Field::Reserved, 0, HeaderSize - Field::Reserved);
    // Leaves the position at the payload start, ready for writePayload.
    buffer.setPosition(offset + HeaderSize);
}

void MediaElement::writePayload(Buffer& buffer, unsigned from, unsigned length) const {
    // The sum is taken in 64 bits so a large from cannot wrap past the check. For a payload of 25,
    // from 10 with length 20 gives 30 and throws.
    if (uint64_t{from} + length > payloadSize() || (_data == nullptr && length != 0)) {
        THROW_VORLAN(VorlanError::WriteError);
    }
    // A zero length writes nothing, so a chunk of 0 is allowed even with no data.
    if (length != 0) buffer.put(_data + from, length);
}

void MediaElement::readPayload(Buffer& buffer, unsigned from, unsigned length, void* destination) const {
    // from only bounds the chunk against payloadSize. The bytes come from the buffer's position,
    // which the caller must have placed at that chunk.
    if (uint64_t{from} + length > payloadSize() || (destination == nullptr && length != 0)) {
        THROW_VORLAN(VorlanError::StorageCorrupted);
    }
    const uint32_t offset = buffer.position();
    buffer.read(offset, destination, length);
    buffer.setPosition(offset + length);
}

}  // namespace vorlan
