// A clock that tests move by hand: the wall clock and the tick count only change when told.
#pragma once

#include <cstdint>

#include "platform/IClock.h"

namespace vorlan::testing {

class ManualClock : public IClock {
public:
    explicit ManualClock(const DateTime& utc = DateTime(2020, 6, 1, 12, 0, 0)) : _utc(utc) {}

    DateTime nowUtc() override { return _utc; }
    DateTime now() override { return _utc; }
    uint64_t tickCount() override { return _tick; }

    // Both clocks move on together, as they do while nobody touches the wall clock.
    void advance(uint32_t milliseconds) {
        _tick += milliseconds;
        _pendingMilliseconds += milliseconds;
        _utc = _utc.addSeconds(static_cast<int32_t>(_pendingMilliseconds / 1000));
        _pendingMilliseconds %= 1000;
    }
    // Only the wall clock moves (someone set the system time).
    void setWallClock(const DateTime& utc) { _utc = utc; }

private:
    DateTime _utc;
    uint64_t _tick = 1000000;
    uint64_t _pendingMilliseconds = 0;
};

}  // namespace vorlan::testing
