/*
 * Renders a mask as its 32 bits, most significant first, after "0b".
 */
#include "foundation/BitMask32.h"

namespace vorlan {

int BitMask32::toString(IFormatable& out) const {
    char text[2 + 32 + 1] = {'0', 'b'};
    // Bit 31 lands at index 2 and bit 0 at index 33; for example, 5 ends in "101".
    for (int bit = 31; bit >= 0; --bit) text[2 + 31 - bit] = (_value >> bit) & 1 ? '1' : '0';
    text[34] = '\0';
    return out.format("%s", text);
}

}  // namespace vorlan
