// Where the drawing contexts reach the display and the clock: opening a display device and pausing
// between attempts to re-create one. Tests put a driver of their own in its place to make opening
// fail, to count the attempts and to pause without sleeping.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/draw/DisplayDevice.h"

namespace vorlan {

class IDisplayDriver {
public:
    virtual ~IDisplayDriver() = default;

    // Opens a device on the display; on success `out` owns it. The device must not outlive the
    // driver.
    virtual int32_t createDevice(std::unique_ptr<DisplayDevice>& out) = 0;
    // Pauses the calling thread.
    virtual void sleep(uint32_t milliseconds) = 0;
};

}  // namespace vorlan
