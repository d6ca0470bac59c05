/*
 * Writes per-frame trailers in place: the constructor lays down the marker and a zero count, and
 * each append adds an entry and rewrites the count.
 */
#include "app/FrameTrailer.h"

#include <cstring>

namespace vorlan {

namespace {

void putLittle16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

constexpr char FormatEntry[] = "ZOZ4ONVFh264base1.00";

}  // namespace

FrameTrailer::FrameTrailer(uint8_t* destination) : _destination(destination), _size(4) {
    putLittle16(_destination, StartMarker);
    putLittle16(_destination + 2, 0);
}

void FrameTrailer::append(uint16_t type, const uint8_t* bytes, uint16_t length) {
    uint8_t* at = _destination + _size;
    putLittle16(at, type);
    putLittle16(at + 2, length);
    std::memcpy(at + 4, bytes, length);
    // Each entry costs a 4-byte header plus its bytes, so the converter's 20-byte format entry
    // makes 4 + 4 + 20 = 28.
    _size += 4u + length;
    putLittle16(_destination + 2, ++_count);
}

size_t FrameTrailer::writeConverterTrailer(uint8_t* destination) {
    FrameTrailer trailer(destination);
    // sizeof counts the terminating null, which is not written.
    trailer.append(FormatEntryType, reinterpret_cast<const uint8_t*>(FormatEntry), sizeof FormatEntry - 1);
    return trailer.size();
}

}  // namespace vorlan
