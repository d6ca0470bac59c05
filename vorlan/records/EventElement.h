// An event record (64 bytes): what happened (event type and ID), on which channels, when, and
// the timeline record and recording section it belongs to. Types outside 1..6 are stored and
// read back unchanged.
#pragma once

#include <cstdint>

#include "foundation/BitMask32.h"
#include "foundation/DateTime.h"
#include "vorlan/pager/PagePosition.h"
#include "vorlan/records/IRecordable.h"

namespace vorlan {

// A fixed 64-byte record with no payload. Every member is held by value, so the defaulted copy
// duplicates all fields.
class EventElement : public IRecordable {
public:
    static constexpr unsigned Size = 64;

    // Event types.
    static constexpr uint8_t VideoLoss = 1;
    static constexpr uint8_t Motion = 2;
    static constexpr uint8_t Sensor = 3;
    static constexpr uint8_t TextIn = 4;
    static constexpr uint8_t Panic = 5;
    static constexpr uint8_t Gravity = 6;

    // A new record has type 0, which typeName reports as UNKNOWN, and an unset time.
    EventElement() = default;
    ~EventElement() override;
    EventElement(const EventElement&) = default;
    EventElement& operator=(const EventElement&) = default;

    // "VideoLoss", "Motion", ...; "UNKNOWN" for any other type.
    static const char* typeName(uint8_t eventType);

    unsigned size() const override { return Size; }
    void read(Buffer& buffer, unsigned offset) override;
    using IRecordable::read;  // the cursor forms
    using IRecordable::write;
    void write(Buffer& buffer, unsigned offset) const override;

    unsigned headerSize() const override { return Size; }
    // With no payload, size, headerSize and the step past the record are all Size.
    unsigned payloadSize() const override { return 0; }
    BitMask32& mask() override { return _mask; }
    const BitMask32& mask() const override { return _mask; }
    uint64_t mediaID() const override { return _mediaID; }
    // Event records contribute to the page's item mask, unlike the data and data-index kinds.
    bool hasMask() const override { return true; }
    // Defined to do nothing, since there is no payload.
    void writePayload(Buffer& buffer, unsigned from, unsigned length) const override;
    DateTime& dateTime() override { return _dateTime; }
    const DateTime& dateTime() const override { return _dateTime; }

    uint8_t eventType() const { return _eventType; }
    void setEventType(uint8_t eventType) { _eventType = eventType; }
    // The same lookup as the static form, applied to the stored type.
    const char* typeName() const { return typeName(_eventType); }
    uint8_t eventID() const { return _eventID; }
    void setEventID(uint8_t eventID) { _eventID = eventID; }
    // The setters store values unchecked; eventType accepts any byte.
    void setMask(const BitMask32& mask) { _mask = mask; }
    void setMediaID(uint64_t mediaID) { _mediaID = mediaID; }
    void setDateTime(const DateTime& dateTime) { _dateTime = dateTime; }
    // The event's timeline record.
    const PagePosition& timelinePos() const { return _timelinePos; }
    // Written as the 8 bytes at offset 24 by PositionField.
    void setTimelinePos(const PagePosition& position) { _timelinePos = position; }
    uint32_t sectionID() const { return _sectionID; }
    void setSectionID(uint32_t sectionID) { _sectionID = sectionID; }

private:
    uint8_t _eventType = 0;
    uint8_t _eventID = 0;
    BitMask32 _mask;
    uint64_t _mediaID = 0;
    DateTime _dateTime = DateTime::Unset;
    PagePosition _timelinePos;
    // The recording section the event belongs to, written at offset 32.
    uint32_t _sectionID = 0;
};

}  // namespace vorlan
