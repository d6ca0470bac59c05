// A rectangle of display memory in one pixel format, made by a DisplayDevice: the primary surface
// (the screen, reached through a Clipper), an off-screen plain surface or an overlay surface. The
// operations answer DrawResult codes. A surface can be lost at any moment (Display::loseAll, a mode
// change); from then on everything but `restore` answers SurfaceLost, and `restore` answers WrongMode
// for a surface made under an earlier display mode. Restored memory is black-zeroed: what it held is
// gone.
//
// Not thread-safe: its owner serializes the calls (the drawing contexts hold their surface mutex).
// The Display must outlive the surface. A device context given out by `getDC` lives until
// `releaseDC` or the surface's end, whichever comes first.
#pragma once

#include <QPoint>
#include <QRect>
#include <cstdint>
#include <memory>

#include "platform/draw/Clipper.h"
#include "platform/draw/DeviceContext.h"
#include "platform/draw/Display.h"
#include "platform/draw/PixelBlitter.h"
#include "platform/draw/SurfaceDescription.h"

namespace vorlan {

class Surface {
public:
    // The locked memory: `height` rows `pitch` bytes apart (YV12: then its V and U planes at half the
    // pitch); `size` bytes in all.
    struct Memory {
        uint8_t* bits = nullptr;
        int pitch = 0;
        int width = 0;
        int height = 0;
        uint32_t format = PixelFormat::None;
        int64_t size = 0;
    };

    // Made by DisplayDevice with a resolved description; takes its memory from the display's, and is
    // not valid when that ran out.
    Surface(Display& display, const SurfaceDescription& description);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool isValid() const { return _valid; }
    SurfaceDescription::Kind kind() const { return _description.kind; }
    int width() const { return _description.width; }
    int height() const { return _description.height; }
    uint32_t format() const { return _description.format; }
    QRect rect() const { return QRect(0, 0, width(), height()); }
    int pitch() const { return _pitch; }

    bool isLost() const;
    // Ok when the surface was not lost or has its memory back; WrongMode when the display mode
    // changed since the surface was made.
    int32_t restore();

    // Locks the whole surface for the processor. Unsupported on the primary surface, which has no
    // memory here.
    int32_t lock(Memory& out);
    int32_t unlock();

    // Copies `sourceRect` of `source` into `destRect`, scaled (nearest pixel) and converted: packed
    // YUV to YUV or RGB, RGB to RGB. Onto a primary surface with a clipper the result goes to the
    // clipper's window (destRect in screen coordinates, cut to the window's client area); onto one
    // without, it has nowhere to go. Both surfaces must be unlocked and not lost.
    int32_t blit(const QRect& destRect, Surface& source, const QRect& sourceRect);
    // The same without scaling, to `destPos`; not onto the primary surface.
    int32_t fastBlit(const QPoint& destPos, Surface& source, const QRect& sourceRect);
    // Fills `rect` with `value`, a raw pixel of the surface's format.
    int32_t colorFill(const QRect& rect, uint32_t value);

    // Only the primary surface takes a clipper.
    int32_t setClipper(std::shared_ptr<Clipper> clipper);

    // A device context drawing straight into the surface's memory (RGB formats only); the surface
    // counts as locked until `releaseDC`.
    int32_t getDC(DeviceContext*& out);
    int32_t releaseDC(DeviceContext* dc);

private:
    int32_t blitToWindow(const QRect& destRect, Surface& source, const QRect& sourceRect);
    int32_t checkUsable() const;
    PixelBlitter::View view() const;

    Display& _display;
    SurfaceDescription _description;
    uint64_t _modeGeneration;
    uint64_t _lossGeneration;
    int _pitch = 0;
    int64_t _memoryBytes = 0;
    std::unique_ptr<uint8_t[]> _memory;
    bool _valid = false;
    bool _locked = false;
    std::unique_ptr<DeviceContext> _dc;
    std::shared_ptr<Clipper> _clipper;
};

}  // namespace vorlan
