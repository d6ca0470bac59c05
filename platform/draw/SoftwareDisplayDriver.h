// The driver the program runs with: one Display in memory whose surfaces are drawn by the processor,
// and real sleeping. The display's screen is only a coordinate space: what reaches a window reaches
// it through a clipper bound to that window.
//
// Thread safety: as Display. The driver owns its Display and must outlive the devices it made.
#pragma once

#include "platform/draw/Display.h"
#include "platform/draw/IDisplayDriver.h"

namespace vorlan {

class SoftwareDisplayDriver : public IDisplayDriver {
public:
    explicit SoftwareDisplayDriver(const DisplayMode& mode = DisplayMode());

    int32_t createDevice(std::unique_ptr<DisplayDevice>& out) override;
    void sleep(uint32_t milliseconds) override;

    Display& display() { return _display; }

    // The process's driver, made on first use. Its screen takes the size of the desktop when a
    // QGuiApplication runs by then, and 1920 x 1080 otherwise; it is 32 bits a pixel.
    static SoftwareDisplayDriver& instance();

private:
    Display _display;
};

}  // namespace vorlan
