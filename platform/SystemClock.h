// The real clocks: the system's wall clock and CLOCK_MONOTONIC in milliseconds.
#pragma once

#include "platform/IClock.h"

namespace vorlan {

class SystemClock : public IClock {
public:
    DateTime nowUtc() override { return DateTime::nowUtc(); }
    DateTime now() override { return DateTime::now(); }
    uint64_t tickCount() override;

    static SystemClock& instance();
};

}  // namespace vorlan
