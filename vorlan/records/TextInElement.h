// A text-in record (128 bytes): the timeline-linked fields, three text-in values, the recording
// section it was written in and a text of at most 63 characters. The values' meaning belongs to
// the text-in track; they are carried through unchanged.
//
// The previous text-in record's position travels with the record in memory only (the text-in
// track sets it before writing); it has no place in the stored record and reads back as (0, 0).
#pragma once

#include <cstdint>
#include <string_view>

#include "vorlan/pager/PagePosition.h"
#include "vorlan/records/TextField.h"
#include "vorlan/records/TimelineLinkedElement.h"

namespace vorlan {

class TextInElement : public TimelineLinkedElement {
public:
    static constexpr unsigned Size = 128;
    static constexpr unsigned TextWidth = 64;

    // Media type 3 (text-in).
    TextInElement();
    ~TextInElement() override;
    TextInElement(const TextInElement&) = default;
    TextInElement& operator=(const TextInElement&) = default;

    unsigned size() const override { return Size; }
    void read(Buffer& buffer, unsigned offset) override;
    using IRecordable::read;  // the cursor forms
    using IRecordable::write;
    void write(Buffer& buffer, unsigned offset) const override;

    unsigned headerSize() const override { return Size; }
    unsigned payloadSize() const override { return 0; }
    bool hasMask() const override { return false; }
    void writePayload(Buffer& buffer, unsigned from, unsigned length) const override;

    uint32_t value1() const { return _value1; }
    void setValue1(uint32_t value) { _value1 = value; }
    uint32_t value2() const { return _value2; }
    void setValue2(uint32_t value) { _value2 = value; }
    uint32_t value3() const { return _value3; }
    void setValue3(uint32_t value) { _value3 = value; }
    uint32_t sectionID() const { return _sectionID; }
    void setSectionID(uint32_t sectionID) { _sectionID = sectionID; }
    // At most TextWidth - 1 characters; a longer text is cut.
    const char* text() const { return _text.text(); }
    void setText(std::string_view text) { _text.set(text); }
    const PagePosition& previousPosition() const { return _previousPosition; }
    void setPreviousPosition(const PagePosition& position) { _previousPosition = position; }

private:
    uint32_t _value1 = 0;
    uint32_t _value2 = 0;
    uint32_t _sectionID = 0;
    uint32_t _value3 = 0;
    TextField<TextWidth> _text;
    PagePosition _previousPosition;
};

}  // namespace vorlan
