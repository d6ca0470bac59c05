// One client's access to the display: it is bound to a window (the cooperative level) and makes the
// surfaces and clippers that client draws with. A device remembers the display mode it was opened
// under; once the mode changes it answers WrongMode and has to be replaced.
//
// Not thread-safe: its owner serializes the calls. `display` must outlive the device and its
// surfaces.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/draw/Clipper.h"
#include "platform/draw/Display.h"
#include "platform/draw/Surface.h"
#include "platform/draw/SurfaceDescription.h"

namespace vorlan {

class IDrawingWindow;

class DisplayDevice {
public:
    explicit DisplayDevice(Display& display);
    DisplayDevice(const DisplayDevice&) = delete;
    DisplayDevice& operator=(const DisplayDevice&) = delete;

    // Binds the device to `window` with normal (windowed) cooperation; InvalidParams for null.
    int32_t setCooperativeLevel(IDrawingWindow* window);
    // WrongMode once the display mode changed under the device, Ok otherwise.
    int32_t testCooperativeLevel() const;

    // Makes a surface after the cooperative level is set: NoCooperativeLevel before, WrongMode after
    // a mode change, InvalidParams for an empty or huge size, InvalidPixelFormat for a format
    // surfaces cannot hold, OutOfVideoMemory when the display memory is used up.
    int32_t createSurface(const SurfaceDescription& description, std::unique_ptr<Surface>& out);
    int32_t createClipper(std::shared_ptr<Clipper>& out);

    DisplayMode displayMode() const { return _display.mode(); }

private:
    Display& _display;
    uint64_t _modeGeneration;
    IDrawingWindow* _window = nullptr;
};

}  // namespace vorlan
