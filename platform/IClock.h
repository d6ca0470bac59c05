// Where the wall clock and the tick count enter the storage engine. Tests install a clock they
// drive (to move the wall clock back an hour, say); production never notices.
#pragma once

#include <cstdint>

#include "foundation/DateTime.h"

namespace vorlan {

class IClock {
public:
    virtual ~IClock() = default;
    // The current UTC time.
    virtual DateTime nowUtc() = 0;
    // The current local time with the standard-time zone bias.
    virtual DateTime now() = 0;
    // Milliseconds of a monotonic clock.
    virtual uint64_t tickCount() = 0;
};

}  // namespace vorlan
