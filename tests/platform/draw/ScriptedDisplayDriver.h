// A display driver for the drawing tests: a real software display underneath, device creation that
// fails while the test says so, and pauses that are recorded instead of slept.
#pragma once

#include <vector>

#include "platform/draw/DrawResult.h"
#include "platform/draw/SoftwareDisplayDriver.h"

namespace vorlan::testing {

class ScriptedDisplayDriver : public IDisplayDriver {
public:
    explicit ScriptedDisplayDriver(const DisplayMode& mode = DisplayMode()) : _real(mode) {}

    int32_t createDevice(std::unique_ptr<DisplayDevice>& out) override {
        ++creations;
        if (failCreations) {
            return DrawResult::NoDevice;
        }
        return _real.createDevice(out);
    }
    void sleep(uint32_t milliseconds) override { sleeps.push_back(milliseconds); }

    Display& display() { return _real.display(); }

    bool failCreations = false;
    int creations = 0;
    std::vector<uint32_t> sleeps;

private:
    SoftwareDisplayDriver _real;
};

}  // namespace vorlan::testing
