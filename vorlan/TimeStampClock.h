// The storage's time stamp: seconds that move on with the tick count, never backwards, however
// the wall clock is set. A sample that finds the wall clock outside [reference, reference +
// tolerance] resets the reference to it and reports the change, so that the storage can record
// a new boot time.
#pragma once

#include <cstdint>

#include "foundation/DateTime.h"

namespace vorlan {

class IClock;

class TimeStampClock {
public:
    void start(IClock& clock, uint32_t stamp, uint32_t toleranceSeconds);
    // Moves the stamp and the reference on by the whole seconds elapsed; sets `changed` when the
    // wall clock left the tolerated window. Returns the stamp.
    uint32_t sample(IClock& clock, bool& changed);

    uint32_t stamp() const { return _stamp; }
    const DateTime& reference() const { return _reference; }

private:
    void setReference(const DateTime& reference);

    uint32_t _stamp = 0;
    uint32_t _tolerance = 1;
    DateTime _reference;
    DateTime _latest;  // reference + tolerance, kept because sampling runs once per frame
    uint64_t _tick = 0;
    uint64_t _remainder = 0;
};

}  // namespace vorlan
