/*
 * Opens every device on the driver's single Display, so all devices share its memory, mode and
 * loss state. instance builds that driver only once.
 */
#include "platform/draw/SoftwareDisplayDriver.h"

#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <thread>

#include "platform/draw/DrawResult.h"

namespace vorlan {

SoftwareDisplayDriver::SoftwareDisplayDriver(const DisplayMode& mode) : _display(mode) {}

int32_t SoftwareDisplayDriver::createDevice(std::unique_ptr<DisplayDevice>& out) {
    out = std::make_unique<DisplayDevice>(_display);
    return DrawResult::Ok;
}

void SoftwareDisplayDriver::sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SoftwareDisplayDriver& SoftwareDisplayDriver::instance() {
    // A function-local static is built once, on the first call, even when several threads call at
    // once; the lambda reads the screen only at that moment.
    static SoftwareDisplayDriver driver([] {
        DisplayMode mode;
        if (qGuiApp != nullptr && QGuiApplication::primaryScreen() != nullptr) {
            mode.size = QGuiApplication::primaryScreen()->virtualSize();
        }
        return mode;
    }());
    return driver;
}

}  // namespace vorlan
