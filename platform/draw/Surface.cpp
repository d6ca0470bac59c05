/*
 * Implements surfaces over processor memory reserved from the Display's video-memory budget. Loss
 * is tracked by stamps: the surface copies the display's mode and loss counters when made, and
 * checkUsable compares them in lock, blit, colorFill and getDC. lock and getDC set one busy flag,
 * which unlock or releaseDC clears. Blits onto the primary surface go through blitToWindow to the
 * clipper's window; all others run PixelBlitter on the surface's own memory.
 */
#include "platform/draw/Surface.h"

#include <QImage>
#include <cstring>
#include <new>

#include "platform/draw/DrawResult.h"
#include "platform/draw/IDrawingWindow.h"

namespace vorlan {

namespace {

// Rows start on 64-byte boundaries, as display memory lines up with its bus; the pitch is therefore
// usually wider than a row, and every writer has to follow it.
constexpr int PitchAlignment = 64;

}  // namespace

Surface::Surface(Display& display, const SurfaceDescription& description)
    : _display(display),
      _description(description),
      _modeGeneration(display.modeGeneration()),
      _lossGeneration(display.lossGeneration()) {
    if (description.kind == SurfaceDescription::Kind::Primary) {
        _valid = true;
        return;
    }
    const int row = PixelFormat::rowBytes(description.format, description.width);
    // The row is rounded up to the alignment: Rgb32 at width 100 needs 400 bytes, so the pitch is
    // 448.
    _pitch = (row + PitchAlignment - 1) / PitchAlignment * PitchAlignment;
    const int64_t bytes = PixelFormat::memoryBytes(description.format, _pitch, description.height);
    // The budget is reserved first and handed back if allocation fails, so an invalid surface
    // holds none of it. The () zero-fills the new memory.
    if (!display.reserveVideoMemory(static_cast<uint64_t>(bytes))) {
        return;
    }
    // Running out of the process's memory is the same to callers as running out of display memory:
    // a result, not an exception.
    _memory.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    if (!_memory) {
        display.releaseVideoMemory(static_cast<uint64_t>(bytes));
        return;
    }
    _memoryBytes = bytes;
    _valid = true;
}

Surface::~Surface() {
    // The device context draws into _memory, so it is ended before the reservation is handed back.
    _dc.reset();
    if (_memory) {
        _display.releaseVideoMemory(static_cast<uint64_t>(_memoryBytes));
    }
}

bool Surface::isLost() const {
    return _lossGeneration != _display.lossGeneration();
}

int32_t Surface::checkUsable() const {
    if (isLost()) {
        return DrawResult::SurfaceLost;
    }
    // A lost surface answers SurfaceLost even while locked.
    return _locked ? DrawResult::SurfaceBusy : DrawResult::Ok;
}

PixelBlitter::View Surface::view() const {
    return {_memory.get(), _pitch, width(), height(), format()};
}

int32_t Surface::restore() {
    if (!isLost()) {
        return DrawResult::Ok;
    }
    // A surface from an earlier mode stays lost, because its loss stamp is left unchanged and
    // every later call still answers SurfaceLost.
    if (_modeGeneration != _display.modeGeneration()) {
        return DrawResult::WrongMode;
    }
    if (_memory) {
        std::memset(_memory.get(), 0, static_cast<size_t>(_memoryBytes));
    }
    _lossGeneration = _display.lossGeneration();
    _display.surfaceRestored();
    return DrawResult::Ok;
}

int32_t Surface::lock(Memory& out) {
    if (kind() == SurfaceDescription::Kind::Primary) {
        return DrawResult::Unsupported;
    }
    const int32_t usable = checkUsable();
    if (DrawResult::failed(usable)) {
        return usable;
    }
    out = {_memory.get(), _pitch, width(), height(), format(), _memoryBytes};
    _locked = true;
    return DrawResult::Ok;
}

int32_t Surface::unlock() {
    // A lock taken by getDC can only be ended by releaseDC.
    if (!_locked || _dc) {
        return DrawResult::NotLocked;
    }
    _locked = false;
    return DrawResult::Ok;
}

int32_t Surface::blit(const QRect& destRect, Surface& source, const QRect& sourceRect) {
    if (&source == this || source.kind() == SurfaceDescription::Kind::Primary) {
        return DrawResult::InvalidParams;
    }
    for (const int32_t usable : {checkUsable(), source.checkUsable()}) {
        if (DrawResult::failed(usable)) {
            return usable;
        }
    }
    if (!PixelBlitter::canConvert(source.format(), format())) {
        return DrawResult::InvalidPixelFormat;
    }
    // The destination's bounds are checked only for off-screen targets; a primary target is cut to
    // the window instead.
    if (destRect.isEmpty() || sourceRect.isEmpty() || !source.rect().contains(sourceRect)) {
        return DrawResult::InvalidRect;
    }
    if (kind() == SurfaceDescription::Kind::Primary) {
        return blitToWindow(destRect, source, sourceRect);
    }
    if (!rect().contains(destRect)) {
        return DrawResult::InvalidRect;
    }
    PixelBlitter::blit(view(), destRect, rect(), source.view(), sourceRect);
    return DrawResult::Ok;
}

int32_t Surface::blitToWindow(const QRect& destRect, Surface& source, const QRect& sourceRect) {
    IDrawingWindow* window = _clipper ? _clipper->window() : nullptr;
    if (window == nullptr) {
        // Without a clipper the screen itself is the target; there is no screen memory to change.
        return rect().contains(destRect) ? DrawResult::Ok : DrawResult::InvalidRect;
    }
    const QRect client(window->clientOrigin(), window->clientSize());
    // Example: destRect (100, 100) 200 x 100 with a client area at (150, 120) leaves visible (150,
    // 120) 150 x 80. The translated destRect starts at (-50, -20), so image pixel (0, 0) takes the
    // source pixel for destination offset (50, 20), and the image lands at client (0, 0).
    const QRect visible = destRect & client;
    if (visible.isEmpty()) {
        return DrawResult::Ok;
    }
    QImage image(visible.size(), QImage::Format_RGB32);
    if (image.isNull()) {
        return DrawResult::OutOfVideoMemory;
    }
    PixelBlitter::View target{image.bits(), static_cast<int>(image.bytesPerLine()), image.width(),
                              image.height(), PixelFormat::Rgb32};
    PixelBlitter::blit(target, destRect.translated(-visible.topLeft()), target.rect(), source.view(),
                       sourceRect);
    return window->present(image, image.rect(), visible.topLeft() - client.topLeft())
               ? DrawResult::Ok
               : DrawResult::NoClipList;
}

int32_t Surface::fastBlit(const QPoint& destPos, Surface& source, const QRect& sourceRect) {
    if (kind() == SurfaceDescription::Kind::Primary) {
        return DrawResult::Unsupported;
    }
    // The two rectangles have the same size, so blit copies pixel for pixel.
    return blit(QRect(destPos, sourceRect.size()), source, sourceRect);
}

int32_t Surface::colorFill(const QRect& rect, uint32_t value) {
    // YV12 keeps separate planes, which one raw fill value cannot cover.
    if (kind() == SurfaceDescription::Kind::Primary || format() == PixelFormat::Yv12) {
        return DrawResult::Unsupported;
    }
    const int32_t usable = checkUsable();
    if (DrawResult::failed(usable)) {
        return usable;
    }
    if (rect.isEmpty() || !this->rect().contains(rect)) {
        return DrawResult::InvalidRect;
    }
    PixelBlitter::fill(view(), rect, value);
    return DrawResult::Ok;
}

int32_t Surface::setClipper(std::shared_ptr<Clipper> clipper) {
    if (kind() != SurfaceDescription::Kind::Primary) {
        return DrawResult::Unsupported;
    }
    // A null clipper detaches the window; later blits onto this surface then reach no window.
    _clipper = std::move(clipper);
    return DrawResult::Ok;
}

int32_t Surface::getDC(DeviceContext*& out) {
    out = nullptr;
    const QImage::Format imageFormat = PixelFormat::qtFormat(format());
    if (kind() == SurfaceDescription::Kind::Primary || imageFormat == QImage::Format_Invalid) {
        return DrawResult::Unsupported;
    }
    const int32_t usable = checkUsable();
    if (DrawResult::failed(usable)) {
        return usable;
    }
    // The QImage wraps the surface's memory and pitch without copying, so drawing lands in the
    // surface. A second getDC answers SurfaceBusy through checkUsable.
    _dc = std::make_unique<DeviceContext>(QImage(_memory.get(), width(), height(), _pitch, imageFormat));
    _locked = true;
    out = _dc.get();
    return DrawResult::Ok;
}

int32_t Surface::releaseDC(DeviceContext* dc) {
    // Only the context this surface handed out is taken back.
    if (!_dc || dc != _dc.get()) {
        return DrawResult::InvalidParams;
    }
    _dc.reset();
    _locked = false;
    return DrawResult::Ok;
}

}  // namespace vorlan
