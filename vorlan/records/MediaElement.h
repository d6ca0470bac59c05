// A frame of the media and pre-event tracks: a 64-byte header, followed in the track by a
// payload of data size + extra size bytes (the encoded picture or sample, then the producer's
// extra bytes). The header is whole inside one page; the payload may continue in the next one.
//
// The data pointer addresses the payload in one contiguous block owned by the caller, which
// must hold dataSize() + extraSize() bytes and stay valid while the record is written. Reading a
// header from a buffer decodes the header only and forgets the pointer, since the payload then
// lies in the track's pages.
#pragma once

#include <cstdint>

#include "vorlan/records/TimelineLinkedElement.h"

namespace vorlan {

class MediaElement : public TimelineLinkedElement {
public:
    static constexpr unsigned HeaderSize = 64;

    MediaElement() = default;
    ~MediaElement() override;
    MediaElement(const MediaElement&) = default;
    MediaElement& operator=(const MediaElement&) = default;

    // HeaderSize + payloadSize().
    unsigned size() const override;
    // Decodes the header. A header whose sizes add up beyond 32 bits is not a record:
    // VorlanException StorageCorrupted, and this record is left unchanged.
    void read(Buffer& buffer, unsigned offset) override;
    using IRecordable::read;  // the cursor forms
    using IRecordable::write;
    // Does nothing: media headers are only appended, never rewritten in place.
    void write(Buffer& buffer, unsigned offset) const override;

    unsigned headerSize() const override { return HeaderSize; }
    unsigned payloadSize() const override { return _dataSize + _extraSize; }
    bool hasMask() const override;
    // VorlanException WriteError when the sizes add up beyond 32 bits.
    void encode(Buffer& buffer) const override;
    // Copies bytes [from, from + length) of the caller's block. A range outside the payload, or
    // a non-empty one without a block, is VorlanException WriteError, and nothing is written.
    void writePayload(Buffer& buffer, unsigned from, unsigned length) const override;
    // The reverse for a payload stored in pages: copies `length` bytes at the buffer's position,
    // which are payload bytes [from, from + length), into `destination` and advances the
    // position. A range outside the payload this header announces is VorlanException
    // StorageCorrupted; one that runs past the buffer is the buffer's range error. Either way
    // nothing is copied.
    void readPayload(Buffer& buffer, unsigned from, unsigned length, void* destination) const;

    // Bytes of encoded picture or sample data at the start of the payload.
    uint32_t dataSize() const { return _dataSize; }
    void setDataSize(uint32_t dataSize) { _dataSize = dataSize; }
    // Bytes that follow the data in the payload.
    uint32_t extraSize() const { return _extraSize; }
    void setExtraSize(uint32_t extraSize) { _extraSize = extraSize; }
    const uint8_t* data() const { return _data; }
    void setData(const uint8_t* data) { _data = data; }

    uint16_t width() const { return _width; }
    void setWidth(uint16_t width) { _width = width; }
    uint16_t height() const { return _height; }
    void setHeight(uint16_t height) { _height = height; }
    uint32_t timestampScale() const { return _timestampScale; }
    void setTimestampScale(uint32_t scale) { _timestampScale = scale; }
    uint64_t timestamp() const { return _timestamp; }
    void setTimestamp(uint64_t timestamp) { _timestamp = timestamp; }
    uint8_t firstFlag() const { return _firstFlag; }
    void setFirstFlag(uint8_t flag) { _firstFlag = flag; }
    uint8_t secondFlag() const { return _secondFlag; }
    void setSecondFlag(uint8_t flag) { _secondFlag = flag; }

private:
    uint32_t _dataSize = 0;
    uint16_t _width = 0;
    uint16_t _height = 0;
    uint32_t _timestampScale = 0;
    uint64_t _timestamp = 0;
    uint32_t _extraSize = 0;
    uint8_t _firstFlag = 0;
    uint8_t _secondFlag = 0;
    const uint8_t* _data = nullptr;
};

}  // namespace vorlan
