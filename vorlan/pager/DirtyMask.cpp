/*
 * Keeps one bit per unit in a byte vector whose first _byteCount bytes are live. The storage only
 * grows, so sizing the mask down and up again reuses the same bytes. set marks inclusive bit
 * ranges, the tests scan only the live bytes, and toString prints the bits for the trace.
 */
#include "vorlan/pager/DirtyMask.h"

#include <algorithm>
#include <string>

namespace vorlan {

void DirtyMask::resize(uint32_t bytes) {
    if (_bytes.size() < bytes) _bytes.resize(bytes);
    _byteCount = bytes;
    clear();
}

void DirtyMask::clear() { std::fill(_bytes.begin(), _bytes.begin() + _byteCount, uint8_t{0}); }

void DirtyMask::set(uint32_t first, uint32_t last) {
    // An empty mask has no bits, and bitCount() - 1 would wrap around to the largest uint32_t.
    if (_byteCount == 0) return;
    last = std::min(last, bitCount() - 1);
    uint32_t bit = first;
    // A frame marks dozens of sectors: whole bytes at a time in the middle.
    for (; bit <= last && bit % 8 != 0; ++bit) _bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    // Range 3..29: the first loop sets bits 3..7, this loop stores 0xFF into bytes 1 and 2 (bits
    // 8..23), and the last loop sets bits 24..29.
    for (; bit + 7 <= last; bit += 8) _bytes[bit / 8] = 0xFF;
    for (; bit <= last; ++bit) _bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

bool DirtyMask::test(uint32_t bit) const {
    return bit < bitCount() && (_bytes[bit / 8] & (1u << (bit % 8))) != 0;
}

bool DirtyMask::isAnySet() const {
    return std::any_of(_bytes.begin(), _bytes.begin() + _byteCount, [](uint8_t b) { return b != 0; });
}

bool DirtyMask::isAllSet() const {
    return _byteCount > 0 &&
           std::all_of(_bytes.begin(), _bytes.begin() + _byteCount, [](uint8_t b) { return b == 0xFF; });
}

int DirtyMask::toString(IFormatable& out) const {
    std::string text = "0b";
    for (uint32_t bit = 0; bit < bitCount(); ++bit) text += test(bit) ? '1' : '0';
    return out.format("%s", text.c_str());
}

}  // namespace vorlan
