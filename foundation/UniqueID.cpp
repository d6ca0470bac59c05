#include "foundation/UniqueID.h"

#include <cstring>

#include "foundation/Random.h"

namespace vorlan {

UniqueID::UniqueID() {
    Random* random = Random::getInstance();
    for (unsigned word = 0; word < Size / 4; ++word) {
        const uint32_t value = random->generate();
        // Most significant byte first, so the layout does not depend on the host.
        for (unsigned i = 0; i < 4; ++i) _bytes[4 * word + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
    // RFC 4122: version 4 (random) in the high nibble of byte 6, variant 10 in the top bits of byte 8.
    _bytes[6] = static_cast<uint8_t>((_bytes[6] & 0x0F) | 0x40);
    _bytes[8] = static_cast<uint8_t>((_bytes[8] & 0x3F) | 0x80);
}

UniqueID::UniqueID(const uint8_t* bytes) {
    std::memcpy(_bytes, bytes, Size);
}

bool UniqueID::operator==(const UniqueID& other) const {
    return std::memcmp(_bytes, other._bytes, Size) == 0;
}
bool UniqueID::operator<(const UniqueID& other) const {
    return std::memcmp(_bytes, other._bytes, Size) < 0;
}
bool UniqueID::operator>(const UniqueID& other) const {
    return std::memcmp(_bytes, other._bytes, Size) > 0;
}

int UniqueID::toString(IFormatable& out) const {
    const uint8_t* b = _bytes;
    return out.format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                      b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                      b[15]);
}

}  // namespace vorlan
