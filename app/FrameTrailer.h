// The bytes written after every encoded frame, inside the frame's record: a start marker, an
// entry count, then entries of (type, length, bytes), all integers little-endian. Playback
// devices read the codec and format version from it. Built as a list so entries can be added
// without recounting by hand; the converter appends one entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlan {

class FrameTrailer {
public:
    static constexpr uint16_t StartMarker = 0xFFFF;
    static constexpr uint16_t FormatEntryType = 2;
    // The trailer every converted frame carries: the marker, one format entry.
    static constexpr size_t ConverterSize = 28;

    // Writes an empty trailer (marker, count 0) at `destination`, which must have room for every
    // entry that will be appended.
    explicit FrameTrailer(uint8_t* destination);

    void append(uint16_t type, const uint8_t* bytes, uint16_t length);
    size_t size() const { return _size; }

    // The converter's trailer: the format entry "ZOZ4" "ONVF" "h264" "base" "1.00". Returns its
    // size (ConverterSize).
    static size_t writeConverterTrailer(uint8_t* destination);

private:
    uint8_t* _destination;
    size_t _size;
    uint16_t _count = 0;
};

}  // namespace vorlan
