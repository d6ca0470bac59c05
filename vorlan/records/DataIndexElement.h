// A data-index record (64 bytes): an ID, a channel mask and a time, eight index values, four
// single bytes and one more index value. Their meaning belongs to the data index track; they are
// carried through unchanged.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/BitMask32.h"
#include "foundation/DateTime.h"
#include "vorlan/records/IRecordable.h"

namespace vorlan {

class DataIndexElement : public IRecordable {
public:
    static constexpr unsigned Size = 64;
    using IndexValues = std::array<uint32_t, 8>;
    using Bytes = std::array<uint8_t, 4>;

    DataIndexElement() = default;
    ~DataIndexElement() override;
    DataIndexElement(const DataIndexElement&) = default;
    DataIndexElement& operator=(const DataIndexElement&) = default;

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
    bool hasMask() const override { return false; }
    void writePayload(Buffer& buffer, unsigned from, unsigned length) const override;
    DateTime& dateTime() override { return _dateTime; }
    const DateTime& dateTime() const override { return _dateTime; }

    void setMediaID(uint64_t mediaID) { _mediaID = mediaID; }
    void setMask(const BitMask32& mask) { _mask = mask; }
    void setDateTime(const DateTime& dateTime) { _dateTime = dateTime; }
    // The eight values at offsets 20 to 48.
    const IndexValues& indexValues() const { return _indexValues; }
    void setIndexValues(const IndexValues& values) { _indexValues = values; }
    // Stored in this order; no byte order applies.
    const Bytes& bytes() const { return _bytes; }
    void setBytes(const Bytes& bytes) { _bytes = bytes; }
    // The value at offset 56.
    uint32_t indexValue() const { return _indexValue; }
    void setIndexValue(uint32_t value) { _indexValue = value; }

private:
    uint64_t _mediaID = 0;
    BitMask32 _mask;
    DateTime _dateTime = DateTime::Unset;
    IndexValues _indexValues = {};
    Bytes _bytes = {};
    uint32_t _indexValue = 0;
};

}  // namespace vorlan
