/*
 * Makes surfaces and clippers for one client. Before making a surface it checks that the client is
 * bound to a window and that the display mode has not changed since the device was made. It then
 * completes the surface's description from the current mode before checking its size and format.
 */
#include "platform/draw/DisplayDevice.h"

#include "platform/draw/DrawResult.h"

namespace vorlan {

namespace {

// Larger than any screen of the time; keeps a bad size from asking for gigabytes.
constexpr int MaxSurfaceSide = 8192;

}  // namespace

DisplayDevice::DisplayDevice(Display& display)
    : _display(display), _modeGeneration(display.modeGeneration()) {}

int32_t DisplayDevice::setCooperativeLevel(IDrawingWindow* window) {
    if (window == nullptr) {
        return DrawResult::InvalidParams;
    }
    _window = window;
    return DrawResult::Ok;
}

int32_t DisplayDevice::testCooperativeLevel() const {
    return _modeGeneration == _display.modeGeneration() ? DrawResult::Ok : DrawResult::WrongMode;
}

int32_t DisplayDevice::createSurface(const SurfaceDescription& description, std::unique_ptr<Surface>& out) {
    if (_window == nullptr) {
        return DrawResult::NoCooperativeLevel;
    }
    if (testCooperativeLevel() != DrawResult::Ok) {
        return DrawResult::WrongMode;
    }
    // A primary surface always takes the screen's size and format, whatever was asked for; other
    // surfaces take only a missing format from the mode.
    SurfaceDescription resolved = description;
    DisplayMode mode = _display.mode();
    if (resolved.kind == SurfaceDescription::Kind::Primary) {
        resolved.width = mode.size.width();
        resolved.height = mode.size.height();
        resolved.format = mode.format;
    } else if (resolved.format == PixelFormat::None) {
        resolved.format = mode.format;
    }
    // Each side must lie in 1 to 8192: 8192 passes, while 0 and 8193 fail.
    if (resolved.width <= 0 || resolved.height <= 0 || resolved.width > MaxSurfaceSide ||
        resolved.height > MaxSurfaceSide) {
        return DrawResult::InvalidParams;
    }
    if (!PixelFormat::isSurfaceFormat(resolved.format)) {
        return DrawResult::InvalidPixelFormat;
    }
    out = std::make_unique<Surface>(_display, resolved);
    // A surface that is not valid is reported as OutOfVideoMemory, and `out` is left empty.
    if (!out->isValid()) {
        out.reset();
        return DrawResult::OutOfVideoMemory;
    }
    return DrawResult::Ok;
}

int32_t DisplayDevice::createClipper(std::shared_ptr<Clipper>& out) {
    // Always succeeds. Shared ownership lets the surfaces a clipper is attached to keep it after
    // the caller drops its reference.
    out = std::make_shared<Clipper>();
    return DrawResult::Ok;
}

}  // namespace vorlan
