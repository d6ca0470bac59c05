/*
 * Reads CLOCK_MONOTONIC for the tick count and keeps one instance that is never deleted.
 */
#include "platform/SystemClock.h"

#include <time.h>

namespace vorlan {

uint64_t SystemClock::tickCount() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 250,000,000 ns give 5250 ms; any remainder below a millisecond is
    // dropped.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

SystemClock& SystemClock::instance() {
    static SystemClock* clock = new SystemClock();
    return *clock;
}

}  // namespace vorlan
