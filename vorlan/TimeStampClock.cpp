/*
 * Keeps the storage's second counter in step with the tick count. Each sample adds whole elapsed
 * seconds to the stamp and to the wall-clock reference, and carries the leftover milliseconds into
 * the next sample. It then checks the wall clock against the tolerated window that setReference
 * maintains.
 */
#include "vorlan/TimeStampClock.h"

#include "platform/IClock.h"

namespace vorlan {

void TimeStampClock::start(IClock& clock, uint32_t stamp, uint32_t toleranceSeconds) {
    _stamp = stamp;
    _tolerance = toleranceSeconds;
    _remainder = 0;
    setReference(clock.nowUtc());
    _tick = clock.tickCount();
}

uint32_t TimeStampClock::sample(IClock& clock, bool& changed) {
    const uint64_t tick = clock.tickCount();
    // A tick count that went backwards counts as no time, so the stamp never falls. Example:
    // remainder 400, ticks advanced 1700, so elapsed is 2100, the stamp gains 2 and 100 carries
    // over.
    const uint64_t elapsed = (tick >= _tick ? tick - _tick : 0) + _remainder;
    _tick = tick;
    const uint64_t seconds = elapsed / 1000;
    _remainder = elapsed % 1000;
    _stamp += static_cast<uint32_t>(seconds);
    if (seconds != 0) setReference(_reference.addSeconds(static_cast<int32_t>(seconds)));

    const DateTime wall = clock.nowUtc();
    if (wall < _reference || wall > _latest) {
        setReference(wall);
        // The carried fraction belonged to the old reference, so it is dropped once the wall clock
        // takes over.
        _remainder = 0;
        changed = true;
    }
    return _stamp;
}

void TimeStampClock::setReference(const DateTime& reference) {
    _reference = reference;
    _latest = reference.addSeconds(static_cast<int32_t>(_tolerance));
}

}  // namespace vorlan
