// A calendar date packed into 32 bits: year in bits 31-16, month in 15-8, day in 7-0.
#pragma once

#include <cstdint>

#include "foundation/IComparable.h"
#include "foundation/ISerializable.h"
#include "foundation/IStringConvertable.h"

namespace vorlan {

class Date : public IComparable<Date>, public IStringConvertable, public ISerializable {
public:
    static constexpr uint32_t UnsetValue = 0xFFFFFFFF;
    static constexpr unsigned EncodedSize = 4;

    constexpr Date() = default;
    // The fields are packed as given, without checking; each is cut to its width.
    constexpr Date(int year, int month, int day)
        : _value((static_cast<uint32_t>(year) & 0xFFFF) << 16 | (static_cast<uint32_t>(month) & 0xFF) << 8 |
                 (static_cast<uint32_t>(day) & 0xFF)) {}
    constexpr explicit Date(uint32_t value) : _value(value) {}
    // User-provided so that it is not constexpr: GCC 12 rejects constant-evaluated temporaries
    // of a class whose implicit virtual destructor is ("used before its definition").
    ~Date() override {}

    uint32_t value() const { return _value; }
    int year() const { return static_cast<int>(_value >> 16); }
    int month() const { return static_cast<int>((_value >> 8) & 0xFF); }
    int day() const { return static_cast<int>(_value & 0xFF); }
    bool isSet() const { return _value != UnsetValue; }
    bool isUnset() const { return _value == UnsetValue; }

    // Unsigned comparison of the packed values, so an unset date sorts after every real one.
    bool operator==(const Date& other) const override { return _value == other._value; }
    bool operator<(const Date& other) const override { return _value < other._value; }
    bool operator>(const Date& other) const override { return _value > other._value; }

    int toString(IFormatable& out) const override;

    unsigned size() const override { return EncodedSize; }
    void read(Buffer& buffer, unsigned offset) override;
    void read(Buffer& buffer) override;
    void write(Buffer& buffer, unsigned offset) const override;
    void write(Buffer& buffer) const override;

private:
    uint32_t _value = UnsetValue;
};

}  // namespace vorlan
