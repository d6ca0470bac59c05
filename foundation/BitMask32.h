// A 32-bit set of channel or flag bits; a record's mask is the OR of the bits its kind defines.
#pragma once

#include <cstdint>

#include "foundation/IComparable.h"
#include "foundation/IStringConvertable.h"

namespace vorlan {

class BitMask32 : public IStringConvertable, public IComparable<BitMask32> {
public:
    constexpr BitMask32() = default;
    constexpr explicit BitMask32(uint32_t value) : _value(value) {}
    // User-provided so that it is not constexpr: GCC 12 rejects constant-evaluated temporaries
    // of a class whose implicit virtual destructor is ("used before its definition").
    ~BitMask32() override {}

    uint32_t value() const { return _value; }
    void setValue(uint32_t value) { _value = value; }

    bool operator==(const BitMask32& other) const override { return _value == other._value; }
    bool operator<(const BitMask32& other) const override { return _value < other._value; }
    bool operator>(const BitMask32& other) const override { return _value > other._value; }

    // "0b" and the 32 bits, most significant first.
    int toString(IFormatable& out) const override;

private:
    uint32_t _value = 0;
};

}  // namespace vorlan
