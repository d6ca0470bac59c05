// What a search of the event track looks for: which events (interval, channels, event types),
// how many at most, in which direction, and where a continued search picks up.
#pragma once

#include <cstdint>
#include <limits>

#include "foundation/Interval.h"
#include "vorlan/records/EventElement.h"

namespace vorlan {

struct EventQuery {
    enum class Direction { Previous, Next };

    // Bounds inclusive; an unset bound leaves that side open.
    Interval interval;
    // An event on channel mask 0 matches any channel mask.
    uint32_t channelMask = 0xFFFFFFFF;
    // Bit n selects event type n (mod 32).
    uint32_t eventTypeMask = 0xFFFFFFFF;
    int32_t maxResults = std::numeric_limits<int32_t>::max();
    Direction direction = Direction::Next;
    // A continued search resumes beside `lastEvent`, the last one the previous search returned,
    // whose item ID is `continueFrom`.
    uint64_t continueFrom = 0;
    EventElement lastEvent;
};

}  // namespace vorlan
