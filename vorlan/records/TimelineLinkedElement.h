// The common fields of the record kinds that the timeline indexes (MediaElement, TextInElement,
// DataElement): media type, sequence number inside the key-frame group, key-frame group number,
// channel mask, mediaID, date and time, second mask. Each kind places them at its own offsets,
// so encoding stays with the kinds; this base only holds the values.
#pragma once

#include <cstdint>

#include "foundation/BitMask32.h"
#include "foundation/DateTime.h"
#include "vorlan/records/IRecordable.h"

namespace vorlan {

class TimelineLinkedElement : public IRecordable {
public:
    ~TimelineLinkedElement() override;

    uint16_t mediaType() const { return _mediaType; }
    void setMediaType(uint16_t mediaType) { _mediaType = mediaType; }
    // 0 is the key frame of its group.
    uint16_t sequence() const { return _sequence; }
    void setSequence(uint16_t sequence) { _sequence = sequence; }
    uint32_t keyGroup() const { return _keyGroup; }
    void setKeyGroup(uint32_t keyGroup) { _keyGroup = keyGroup; }

    BitMask32& mask() override { return _mask; }
    const BitMask32& mask() const override { return _mask; }
    void setMask(const BitMask32& mask) { _mask = mask; }

    uint64_t mediaID() const override { return _mediaID; }
    void setMediaID(uint64_t mediaID) { _mediaID = mediaID; }

    DateTime& dateTime() override { return _dateTime; }
    const DateTime& dateTime() const override { return _dateTime; }
    void setDateTime(const DateTime& dateTime) { _dateTime = dateTime; }

    const BitMask32& secondMask() const { return _secondMask; }
    void setSecondMask(const BitMask32& secondMask) { _secondMask = secondMask; }

    // Takes the common fields of another linked kind (the recorder turns a frame into a
    // text-in or data record this way); the fields of this kind are left as they are.
    void copyCommonFields(const TimelineLinkedElement& from);

protected:
    TimelineLinkedElement() = default;
    explicit TimelineLinkedElement(uint16_t mediaType) : _mediaType(mediaType) {}
    TimelineLinkedElement(const TimelineLinkedElement&) = default;
    TimelineLinkedElement& operator=(const TimelineLinkedElement&) = default;

    uint16_t _mediaType = 0;
    uint16_t _sequence = 0;
    uint32_t _keyGroup = 0;
    BitMask32 _mask;
    uint64_t _mediaID = 0;
    DateTime _dateTime = DateTime::Unset;
    BitMask32 _secondMask;
};

}  // namespace vorlan
