// Byte order of an encoding. Multi-byte integers are little-endian in a buffer of order
// LittleEndian and big-endian in any other (the super block is always BigEndian).
#pragma once

#include <cstdint>

namespace vorlan {

struct ByteOrder {
    static constexpr uint32_t BigEndian = 1;
    static constexpr uint32_t LittleEndian = 2;
};

}  // namespace vorlan
