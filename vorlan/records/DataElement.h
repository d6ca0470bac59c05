// A data record (128 bytes): the timeline-linked fields, the recording section it was written
// in, four single bytes, a text of at most 83 characters and a data value. The meaning of the
// bytes and the value belongs to the data track; they are carried through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vorlan/records/TextField.h"
#include "vorlan/records/TimelineLinkedElement.h"

namespace vorlan {

class DataElement : public TimelineLinkedElement {
public:
    static constexpr unsigned Size = 128;
    static constexpr unsigned TextWidth = 84;
    using Bytes = std::array<uint8_t, 4>;

    // Media type 4 (data).
    DataElement();
    ~DataElement() override;
    DataElement(const DataElement&) = default;
    DataElement& operator=(const DataElement&) = default;

    unsigned size() const override { return Size; }
    void read(Buffer& buffer, unsigned offset) override;
    using IRecordable::read;  // the cursor forms
    using IRecordable::write;
    void write(Buffer& buffer, unsigned offset) const override;

    unsigned headerSize() const override { return Size; }
    unsigned payloadSize() const override { return 0; }
    bool hasMask() const override { return false; }
    void writePayload(Buffer& buffer, unsigned from, unsigned length) const override;

    uint32_t sectionID() const { return _sectionID; }
    void setSectionID(uint32_t sectionID) { _sectionID = sectionID; }
    // Stored in this order; no byte order applies.
    const Bytes& bytes() const { return _bytes; }
    void setBytes(const Bytes& bytes) { _bytes = bytes; }
    // At most TextWidth - 1 characters; a longer text is cut.
    const char* text() const { return _text.text(); }
    void setText(std::string_view text) { _text.set(text); }
    uint32_t dataValue() const { return _dataValue; }
    void setDataValue(uint32_t value) { _dataValue = value; }

private:
    uint32_t _sectionID = 0;
    Bytes _bytes = {};
    TextField<TextWidth> _text;
    uint32_t _dataValue = 0;
};

}  // namespace vorlan
