// A time of day packed into 32 bits: the zone offset (signed, in 15-minute units east of UTC) in
// bits 31-24, then hour, minute and second. The zone takes no part in comparisons.
#pragma once

#include <cstdint>

#include "foundation/IComparable.h"
#include "foundation/ISerializable.h"
#include "foundation/IStringConvertable.h"

namespace vorlan {

class Time : public IComparable<Time>, public IStringConvertable, public ISerializable {
public:
    static constexpr uint32_t UnsetValue = 0xFFFFFFFF;
    static constexpr unsigned EncodedSize = 4;

    constexpr Time() = default;
    // The fields are packed as given, without checking; each is cut to one byte.
    constexpr Time(int hour, int minute, int second, int8_t zoneOffset = 0)
        : _value(static_cast<uint32_t>(static_cast<uint8_t>(zoneOffset)) << 24 |
                 (static_cast<uint32_t>(hour) & 0xFF) << 16 | (static_cast<uint32_t>(minute) & 0xFF) << 8 |
                 (static_cast<uint32_t>(second) & 0xFF)) {}
    constexpr explicit Time(uint32_t value) : _value(value) {}
    // User-provided so that it is not constexpr: GCC 12 rejects constant-evaluated temporaries
    // of a class whose implicit virtual destructor is ("used before its definition").
    ~Time() override {}

    uint32_t value() const { return _value; }
    int hour() const { return static_cast<int>((_value >> 16) & 0xFF); }
    int minute() const { return static_cast<int>((_value >> 8) & 0xFF); }
    int second() const { return static_cast<int>(_value & 0xFF); }
    // In units of 15 minutes east of UTC.
    int8_t zoneOffset() const { return static_cast<int8_t>(static_cast<uint8_t>(_value >> 24)); }
    bool isSet() const { return _value != UnsetValue; }
    bool isUnset() const { return _value == UnsetValue; }

    bool operator==(const Time& other) const override { return clock() == other.clock(); }
    bool operator<(const Time& other) const override { return clock() < other.clock(); }
    bool operator>(const Time& other) const override { return clock() > other.clock(); }

    int toString(IFormatable& out) const override;

    unsigned size() const override { return EncodedSize; }
    void read(Buffer& buffer, unsigned offset) override;
    void read(Buffer& buffer) override;
    void write(Buffer& buffer, unsigned offset) const override;
    void write(Buffer& buffer) const override;

private:
    // Hour, minute and second without the zone.
    uint32_t clock() const { return _value & 0x00FFFFFF; }

    uint32_t _value = UnsetValue;
};

}  // namespace vorlan
