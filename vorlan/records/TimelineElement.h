// A timeline record (64 bytes): one per indexed media, text-in or data record, with the fields
// copied from it, its position in its track, the position of the previous timeline record of the
// same media type and channel, and its size.
#pragma once

#include <cstdint>

#include "foundation/BitMask32.h"
#include "foundation/DateTime.h"
#include "vorlan/pager/PagePosition.h"
#include "vorlan/records/IRecordable.h"

namespace vorlan {

class TimelineLinkedElement;

class TimelineElement : public IRecordable {
public:
    static constexpr unsigned Size = 64;

    TimelineElement() = default;
    ~TimelineElement() override;
    TimelineElement(const TimelineElement&) = default;
    TimelineElement& operator=(const TimelineElement&) = default;

    unsigned size() const override { return Size; }
    void read(Buffer& buffer, unsigned offset) override;
    using IRecordable::read;  // the cursor forms
    using IRecordable::write;
    void write(Buffer& buffer, unsigned offset) const override;

    unsigned headerSize() const override { return Size; }
    unsigned payloadSize() const override { return 0; }
    BitMask32& mask() override { return _mask; }
    const BitMask32& mask() const override { return _mask; }
    uint64_t mediaID() const override { return _mediaID; }
    // Only video records contribute to a page's item mask.
    bool hasMask() const override;
    void writePayload(Buffer& buffer, unsigned from, unsigned length) const override;
    DateTime& dateTime() override { return _dateTime; }
    const DateTime& dateTime() const override { return _dateTime; }

    // Copies the indexed record's fields, takes `indexedAt` as mediaPosition and the record's
    // header and payload size as its size. The previous position is left as it is.
    void fillFrom(const TimelineLinkedElement& indexed, const PagePosition& indexedAt);

    uint16_t mediaType() const { return _mediaType; }
    void setMediaType(uint16_t mediaType) { _mediaType = mediaType; }
    uint16_t sequence() const { return _sequence; }
    void setSequence(uint16_t sequence) { _sequence = sequence; }
    uint32_t keyGroup() const { return _keyGroup; }
    void setKeyGroup(uint32_t keyGroup) { _keyGroup = keyGroup; }
    void setMask(const BitMask32& mask) { _mask = mask; }
    const BitMask32& secondMask() const { return _secondMask; }
    void setSecondMask(const BitMask32& secondMask) { _secondMask = secondMask; }
    void setDateTime(const DateTime& dateTime) { _dateTime = dateTime; }
    void setMediaID(uint64_t mediaID) { _mediaID = mediaID; }
    // Where the indexed record lies in its track.
    const PagePosition& mediaPosition() const { return _mediaPosition; }
    void setMediaPosition(const PagePosition& position) { _mediaPosition = position; }
    // The previous timeline record of the same media type and channel; (0, 0) when none.
    const PagePosition& previousPosition() const { return _previousPosition; }
    void setPreviousPosition(const PagePosition& position) { _previousPosition = position; }
    // Header plus payload size of the indexed record.
    uint32_t mediaSize() const { return _mediaSize; }
    void setMediaSize(uint32_t size) { _mediaSize = size; }

private:
    uint16_t _mediaType = 0;
    uint16_t _sequence = 0;
    uint32_t _keyGroup = 0;
    BitMask32 _mask;
    BitMask32 _secondMask;
    DateTime _dateTime = DateTime::Unset;
    uint64_t _mediaID = 0;
    PagePosition _mediaPosition;
    PagePosition _previousPosition;
    uint32_t _mediaSize = 0;
};

}  // namespace vorlan
