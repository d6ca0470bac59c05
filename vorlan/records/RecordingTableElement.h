// A recording-table record (64 bytes): one entry of a recording section, naming where in the
// timeline the entry begins, with a back link to the previously written recording-table record.
#pragma once

#include <cstdint>

#include "foundation/BitMask32.h"
#include "foundation/DateTime.h"
#include "vorlan/pager/PagePosition.h"
#include "vorlan/records/IRecordable.h"

namespace vorlan {

class RecordingTableElement : public IRecordable {
public:
    static constexpr unsigned Size = 64;

    RecordingTableElement() = default;
    ~RecordingTableElement() override;
    RecordingTableElement(const RecordingTableElement&) = default;
    RecordingTableElement& operator=(const RecordingTableElement&) = default;

    unsigned size() const override { return Size; }
    void read(Buffer& buffer, unsigned offset) override;
    using IRecordable::read;  // the cursor forms
    using IRecordable::write;
    void write(Buffer& buffer, unsigned offset) const override;

    unsigned headerSize() const override { return Size; }
    unsigned payloadSize() const override { return 0; }
    // The channel mask; 0 in a stop entry.
    BitMask32& mask() override { return _mask; }
    const BitMask32& mask() const override { return _mask; }
    uint64_t mediaID() const override { return _mediaID; }
    bool hasMask() const override { return true; }
    void writePayload(Buffer& buffer, unsigned from, unsigned length) const override;
    DateTime& dateTime() override { return _dateTime; }
    const DateTime& dateTime() const override { return _dateTime; }

    void setDateTime(const DateTime& dateTime) { _dateTime = dateTime; }
    void setMask(const BitMask32& mask) { _mask = mask; }
    uint32_t sectionID() const { return _sectionID; }
    void setSectionID(uint32_t sectionID) { _sectionID = sectionID; }
    // The entry's first timeline record.
    const PagePosition& timelinePos() const { return _timelinePos; }
    void setTimelinePos(const PagePosition& position) { _timelinePos = position; }
    void setMediaID(uint64_t mediaID) { _mediaID = mediaID; }
    // The previously written recording-table record; (0, 0) when none.
    const PagePosition& previousPosition() const { return _previousPosition; }
    void setPreviousPosition(const PagePosition& position) { _previousPosition = position; }
    const BitMask32& secondMask() const { return _secondMask; }
    void setSecondMask(const BitMask32& secondMask) { _secondMask = secondMask; }

private:
    DateTime _dateTime = DateTime::Unset;
    BitMask32 _mask;
    uint32_t _sectionID = 0;
    PagePosition _timelinePos;
    uint64_t _mediaID = 0;
    PagePosition _previousPosition;
    BitMask32 _secondMask;
};

}  // namespace vorlan
