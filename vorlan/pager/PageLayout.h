// Offsets of the page header fields (the first 128 bytes of every page). Integers follow the
// byte order that the super block's endian marker selects.
#pragma once

#include <cstdint>

namespace vorlan {

struct PageLayout {
    static constexpr uint32_t Type = 0;               // 4: PageType
    static constexpr uint32_t Reserved4 = 4;          // 4: written 0
    static constexpr uint32_t Previous = 8;           // 4
    static constexpr uint32_t Next = 12;              // 4
    static constexpr uint32_t ItemSize = 16;          // 4
    static constexpr uint32_t ItemCount = 20;         // 4
    static constexpr uint32_t FirstItemOffset = 24;   // 4
    static constexpr uint32_t LastItemOffset = 28;    // 4
    static constexpr uint32_t FirstItemID = 32;       // 8
    static constexpr uint32_t LastItemID = 40;        // 8
    static constexpr uint32_t ItemMask = 48;          // 4
    static constexpr uint32_t Checksum = 60;          // 4
    static constexpr uint32_t PreviousChecksum = 64;  // 4
    static constexpr uint32_t NextChecksum = 68;      // 4
    static constexpr uint32_t TimeStamp = 72;         // 4
    static constexpr uint32_t SuperChecksum = 76;     // 4
    static constexpr uint32_t Auxiliary = 80;         // 4: written 0; handed back by the loaders

    static constexpr uint32_t HeaderSize = 128;
    // Where record data starts.
    static constexpr uint32_t IndexData = 128;
    // The value of a missing link checksum.
    static constexpr uint32_t InvalidPageChecksum = 0;
};

}  // namespace vorlan
