// A 16-byte identifier (a random version-4 UUID), kept and stored exactly as its bytes lie in
// memory; no byte order ever applies to it.
#pragma once

#include <cstdint>

#include "foundation/IComparable.h"
#include "foundation/IStringConvertable.h"

namespace vorlan {

class UniqueID : public IComparable<UniqueID>, public IStringConvertable {
public:
    static constexpr unsigned Size = 16;

    // A fresh random identifier from the process's random source.
    UniqueID();
    // Copies `Size` bytes.
    explicit UniqueID(const uint8_t* bytes);

    const uint8_t* bytes() const { return _bytes; }

    // Byte by byte in memory order, bytes unsigned.
    bool operator==(const UniqueID& other) const override;
    bool operator<(const UniqueID& other) const override;
    bool operator>(const UniqueID& other) const override;

    // Lower-case hexadecimal of the bytes in memory order, grouped 8-4-4-4-12 (36 characters).
    int toString(IFormatable& out) const override;

private:
    uint8_t _bytes[Size] = {};
};

}  // namespace vorlan
