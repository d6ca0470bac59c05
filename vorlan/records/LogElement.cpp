/*
 * Encodes and decodes the fixed 64-byte log record at an offset. The cursor forms work at the
 * buffer's position and advance by the full Size.
 */
#include "vorlan/records/LogElement.h"

#include "foundation/Buffer.h"

namespace vorlan {

namespace {

namespace Field {
constexpr uint32_t MessageNumber = 0;  // 4
constexpr uint32_t DateTime = 4;       // 8
constexpr uint32_t Kind = 12;          // 2
constexpr uint32_t ChunkIndex = 14;    // 2
// The text runs 48 bytes from 16 to the record's end at 64, so the record has no reserved bytes to
// zero.
constexpr uint32_t Text = 16;          // 48
}  // namespace Field

}  // namespace

LogElement::~LogElement() = default;

void LogElement::read(Buffer& buffer, unsigned offset) {
    const Buffer& in = buffer;
    // The whole record is checked before any member changes, so a short buffer leaves this record
    // as it was.
    in.at(offset, Size);
    _messageNumber = in.getUInt32(offset + Field::MessageNumber);
    _dateTime.read(buffer, offset + Field::DateTime);
    _kind = in.getUInt16(offset + Field::Kind);
    _chunkIndex = in.getUInt16(offset + Field::ChunkIndex);
    _text.read(in, offset + Field::Text);
}

void LogElement::read(Buffer& buffer) {
    const uint32_t offset = buffer.position();
    read(buffer, offset);
    // The position advances only after the read succeeds, so a failed read leaves the cursor where
    // it was.
    buffer.setPosition(offset + Size);
}

void LogElement::write(Buffer& buffer, unsigned offset) const {
    // Checked as a whole first so that a record that does not fit leaves the bytes untouched.
    buffer.at(offset, Size);
    buffer.putUInt32(offset + Field::MessageNumber, _messageNumber);
    _dateTime.write(buffer, offset + Field::DateTime);
    buffer.putUInt16(offset + Field::Kind, _kind);
    buffer.putUInt16(offset + Field::ChunkIndex, _chunkIndex);
    _text.write(buffer, offset + Field::Text);
}

void LogElement::write(Buffer& buffer) const {
    const uint32_t offset = buffer.position();
    write(buffer, offset);
    buffer.setPosition(offset + Size);
}

}  // namespace vorlan
