// One bit per unit of a buffer (a sector of a page): bit i is bit i % 8 of byte i / 8, least
// significant bit first. Owns its bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/IStringConvertable.h"

namespace vorlan {

class DirtyMask : public IStringConvertable {
public:
    // Sizes the mask to `bytes` bytes (growing the storage only when it must) and clears it.
    void resize(uint32_t bytes);
    void clear();
    // Sets bits first..last, both included; bits beyond the mask are ignored.
    void set(uint32_t first, uint32_t last);
    bool test(uint32_t bit) const;
    bool isAnySet() const;
    bool isAllSet() const;

    uint32_t byteCount() const { return _byteCount; }
    uint32_t bitCount() const { return _byteCount * 8; }
    const uint8_t* bytes() const { return _bytes.data(); }

    // "0b" followed by one '1' or '0' per bit, bit 0 first.
    int toString(IFormatable& out) const override;

private:
    std::vector<uint8_t> _bytes;
    uint32_t _byteCount = 0;
};

}  // namespace vorlan
