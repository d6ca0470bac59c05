// The results of the surface layer's operations. Like the display APIs it stands in for, every
// operation answers a signed code instead of throwing: zero is success, a negative value a failure.
// Callers decide which failures they repair (a lost surface is restored, a changed display mode
// re-creates everything) and raise the rest. Each code has a fixed name and description, the text
// the drawing contexts' exception carries.
#pragma once

#include <cstdint>

namespace vorlan {

class DrawResult {
public:
    static constexpr int32_t Ok = 0;
    // The surface's memory was taken away (another program took the display, the mode changed);
    // `restore` gives it back.
    static constexpr int32_t SurfaceLost = -1;
    // The display mode changed since the surface or device was made: only new ones will do.
    static constexpr int32_t WrongMode = -2;
    static constexpr int32_t InvalidParams = -3;
    static constexpr int32_t OutOfVideoMemory = -4;
    // No display to draw on could be opened.
    static constexpr int32_t NoDevice = -5;
    static constexpr int32_t InvalidPixelFormat = -6;
    static constexpr int32_t InvalidRect = -7;
    // The surface is locked or has a device context out.
    static constexpr int32_t SurfaceBusy = -8;
    static constexpr int32_t NotLocked = -9;
    static constexpr int32_t Unsupported = -10;
    // Surfaces were asked for before the device was bound to a window.
    static constexpr int32_t NoCooperativeLevel = -11;
    // The clipper's window cannot be drawn on.
    static constexpr int32_t NoClipList = -12;

    static bool failed(int32_t result) { return result < 0; }
    // "SurfaceLost" and so on; "Unknown" for a code outside the table.
    static const char* name(int32_t result);
    static const char* description(int32_t result);
    // "<name>: <description>", a static text.
    static const char* text(int32_t result);
};

}  // namespace vorlan
