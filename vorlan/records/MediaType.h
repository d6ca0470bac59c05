// The media type codes that open the timeline-linked records and the timeline records that
// index them. Code 2 is not used.
#pragma once

#include <cstdint>

namespace vorlan {

struct MediaType {
    static constexpr uint16_t Video = 0;
    static constexpr uint16_t Audio = 1;
    static constexpr uint16_t TextIn = 3;
    static constexpr uint16_t Data = 4;
};

}  // namespace vorlan
