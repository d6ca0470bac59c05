/*
 * Draws the preview through a display driver. YUV pictures or raw pixel rows go into a fixed-size
 * source surface and are blitted, scaled, into a back buffer of the window's size. update then
 * copies that back buffer to the primary surface at the window's screen position; GDI-style
 * drawing also goes into the back buffer through a device context. Every public operation holds
 * _surfaceMutex, and getDC keeps it locked until releaseDC. A lost surface is restored and the
 * operation tried once more; a wrong display mode or a second loss rebuilds the device and every
 * surface through recreateAll.
 */
#include "app/preview/DirectDrawDrawingContext.h"

#include <cstring>

#include "app/preview/DirectDrawException.h"
#include "app/preview/Yuy2Packer.h"
#include "foundation/StandardException.h"
#include "foundation/Trace.h"
#include "platform/draw/DrawResult.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

DirectDrawDrawingContext::DirectDrawDrawingContext(IDisplayDriver& driver)
    : DrawingContext(PixelFormat::Yuy2), _driver(driver) {}

DirectDrawDrawingContext::~DirectDrawDrawingContext() = default;

bool DirectDrawDrawingContext::init(IDrawingWindow* window, const QSize& size) {
    DrawingContext::init(window, size);
    MutexLock lock(_surfaceMutex);
    try {
        createDirectDraw();
        createSurfaces(size);
        _ready = true;
        _bound = true;
        return true;
    } catch (const DirectDrawException& e) {
        traceFailure(e);
        return false;
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
        return false;
    }
}

void DirectDrawDrawingContext::release() {
    MutexLock lock(_surfaceMutex);
    releaseSurfaces();
    releaseDirectDraw();
    // With _bound cleared, usable no longer tries to rebuild on a later draw.
    _bound = false;
}

void DirectDrawDrawingContext::createDirectDraw() {
    CHECK_HRESULT(_driver.createDevice(_device));
}

void DirectDrawDrawingContext::releaseDirectDraw() {
    _device.reset();
}

void DirectDrawDrawingContext::createSurfaces(const QSize& size) {
    // The window size is kept so that recreateWithin can rebuild at the same size.
    _width = size.width();
    _height = size.height();
    // The cooperative level is set before any surface is made. The back buffer must exist before
    // selectGdiSurface points at it. The source surface is always SourceWidth x SourceHeight,
    // whatever the window's size.
    CHECK_HRESULT(_device->setCooperativeLevel(_window));
    CHECK_HRESULT(_device->testCooperativeLevel());
    createPrimarySurface();
    createBackBuffer();
    selectGdiSurface();
    createSourceSurface(QSize(SourceWidth, SourceHeight));
}

void DirectDrawDrawingContext::releaseSurfaces() {
    // The raw _heldDC and _gdiSurface pointers are dropped together with the surfaces they point
    // into, and _ready goes false first.
    _ready = false;
    _heldDC = nullptr;
    _gdiSurface = nullptr;
    _source.reset();
    _backBuffer.reset();
    _primary.reset();
}

void DirectDrawDrawingContext::createPrimarySurface() {
    SurfaceDescription description;
    description.kind = SurfaceDescription::Kind::Primary;
    CHECK_HRESULT(_device->createSurface(description, _primary));
    // The primary keeps the clipper alive; this reference ends with the function.
    std::shared_ptr<Clipper> clipper;
    CHECK_HRESULT(_device->createClipper(clipper));
    clipper->setWindow(_window);
    CHECK_HRESULT(_primary->setClipper(clipper));
    _screenSize = QSize(_primary->width(), _primary->height());
}

void DirectDrawDrawingContext::createBackBuffer() {
    SurfaceDescription description;
    description.kind = SurfaceDescription::Kind::OffscreenPlain;
    description.width = _width;
    description.height = _height;
    description.format = PixelFormat::None;  // the screen's
    CHECK_HRESULT(_device->createSurface(description, _backBuffer));
}

void DirectDrawDrawingContext::selectGdiSurface() {
    // GDI drawing lands in the back buffer, so update shows it together with the picture.
    _gdiSurface = _backBuffer.get();
}

void DirectDrawDrawingContext::createSourceSurface(const QSize& size) {
    SurfaceDescription description;
    description.kind = SurfaceDescription::Kind::OffscreenPlain;
    description.width = size.width();
    description.height = size.height();
    description.format = _format;
    CHECK_HRESULT(_device->createSurface(description, _source));
}

bool DirectDrawDrawingContext::recreateAll() {
    return recreateWithin(RecreateAttempts);
}

bool DirectDrawDrawingContext::recreateWithin(int attempts) {
    // Each attempt frees everything, pauses ReleasePauseMs and rebuilds at the remembered size.
    // With 3 attempts, the first two failures are each followed by RetryPauseMs; the third frees
    // everything, leaving _ready false, and returns false. _bound is not changed.
    for (int attempt = 1;; ++attempt) {
        try {
            releaseSurfaces();
            releaseDirectDraw();
            _driver.sleep(ReleasePauseMs);
            createDirectDraw();
            createSurfaces(QSize(_width, _height));
            _ready = true;
            return true;
        } catch (const DirectDrawException& e) {
            if (attempt >= attempts) {
                releaseSurfaces();
                releaseDirectDraw();
                trace("[DirectDrawDrawingContext] the surfaces could not be made again in %d attempts\n",
                      attempts);
                traceFailure(e);
                return false;
            }
            _driver.sleep(RetryPauseMs);
        } catch (const std::exception& e) {
            if (attempt >= attempts) {
                releaseSurfaces();
                releaseDirectDraw();
                trace("[DirectDrawDrawingContext] the surfaces could not be made again in %d attempts\n",
                      attempts);
                traceFailure(StandardException(e));
                return false;
            }
            _driver.sleep(RetryPauseMs);
        }
    }
}

bool DirectDrawDrawingContext::usable() {
    // After recreateAll gives up, _ready is false but _bound is still true, so the next draw tries
    // one rebuild without the longer retry loop. After release, this answers false at once.
    return _ready || (_bound && recreateWithin(1));
}

bool DirectDrawDrawingContext::lockSource(Surface::Memory& memory) {
    // False means a rebuild was attempted and the source's memory must not be touched. Any other
    // failing result throws through CHECK_HRESULT.
    int32_t result = _source->lock(memory);
    if (result == DrawResult::SurfaceLost) {
        result = _source->restore();
        if (result == DrawResult::WrongMode) {
            recreateAll();
            return false;
        }
        CHECK_HRESULT(result);
        result = _source->lock(memory);
        if (result == DrawResult::SurfaceLost) {
            recreateAll();
            return false;
        }
    }
    CHECK_HRESULT(result);
    return true;
}

bool DirectDrawDrawingContext::packIntoSource(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                              int yStride, int width, int height) {
    Surface::Memory memory;
    if (!lockSource(memory)) {
        return false;
    }
    const bool packed =
        Yuy2Packer::pack(y, u, v, yStride, width, height, memory.bits, memory.pitch, memory.size);
    // The surface is unlocked even when the packer refused the picture.
    CHECK_HRESULT(_source->unlock());
    return packed;
}

bool DirectDrawDrawingContext::copyIntoSource(const uint8_t* pixels, int width, int rows) {
    const int64_t rowBytes = int64_t{width} * PixelFormat::bytesPerPixel(_format);
    Surface::Memory memory;
    if (!lockSource(memory)) {
        return false;
    }
    // Source rows are tightly packed, but each must fit in the surface's pitch. For example, with
    // 200-byte rows and a pitch of 256, 50 rows need 50 * 256 = 12800 bytes of memory.size. The
    // sizes are computed in 64 bits.
    const bool fits = rowBytes <= memory.pitch && static_cast<int64_t>(rows) * memory.pitch <= memory.size;
    if (fits) {
        for (int row = 0; row < rows; ++row) {
            std::memcpy(memory.bits + static_cast<ptrdiff_t>(row) * memory.pitch, pixels + row * rowBytes,
                        static_cast<size_t>(rowBytes));
        }
    }
    CHECK_HRESULT(_source->unlock());
    return fits;
}

bool DirectDrawDrawingContext::restoreForBlit(Surface* surface) {
    const int32_t result = surface->restore();
    if (result == DrawResult::WrongMode) {
        // False after a wrong-mode rebuild: the surface passed in no longer belongs to the
        // context.
        recreateAll();
        return false;
    }
    CHECK_HRESULT(result);
    return true;
}

bool DirectDrawDrawingContext::runBlit(Surface* dest, Surface* source,
                                       const std::function<int32_t()>& operation) {
    try {
        // The operation is retried once after both surfaces are restored. Any exception is traced
        // and reported as false, so callers never see it.
        int32_t result = operation();
        if (result == DrawResult::SurfaceLost) {
            // After a re-creation the surfaces behind `dest` and `source` are gone: stop at once.
            if (!restoreForBlit(dest) || (source != nullptr && !restoreForBlit(source))) {
                return false;
            }
            result = operation();
            if (result == DrawResult::SurfaceLost) {
                recreateAll();
                return false;
            }
        }
        CHECK_HRESULT(result);
        return true;
    } catch (const DirectDrawException& e) {
        traceFailure(e);
        return false;
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
        return false;
    }
}

void DirectDrawDrawingContext::drawYUV(const QRect& target, int width, int height, const uint8_t* y,
                                       const uint8_t* u, const uint8_t* v, int yStride, int32_t, bool) {
    MutexLock lock(_surfaceMutex);
    try {
        // Checked in this order: the planes, the packer's size rules, the source's bounds,
        // usability, and then the packing itself. The last two arguments are ignored.
        if (y == nullptr || u == nullptr || v == nullptr || !Yuy2Packer::accepts(width, height, yStride) ||
            width > SourceWidth || height > SourceHeight || !usable() ||
            !packIntoSource(y, u, v, yStride, width, height)) {
            return;
        }
        // The pointers are taken only after packing, because lockSource may have rebuilt the
        // surfaces.
        Surface* back = _backBuffer.get();
        Surface* source = _source.get();
        // Scales the width x height corner of the source into target on the back buffer; the
        // screen is unchanged until update.
        runBlit(back, source, [&] { return back->blit(target, *source, QRect(0, 0, width, height)); });
    } catch (const DirectDrawException& e) {
        traceFailure(e);
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
    }
}

void DirectDrawDrawingContext::drawPixels(const QRect& target, int width, int rows, const uint8_t* pixels) {
    MutexLock lock(_surfaceMutex);
    try {
        // The pixels must be tightly packed rows of width pixels in the source surface's format.
        if (pixels == nullptr || width <= 0 || rows <= 0 || width > SourceWidth || rows > SourceHeight ||
            !usable() || !copyIntoSource(pixels, width, rows)) {
            return;
        }
        Surface* back = _backBuffer.get();
        Surface* source = _source.get();
        runBlit(back, source, [&] { return back->blit(target, *source, QRect(0, 0, width, rows)); });
    } catch (const DirectDrawException& e) {
        traceFailure(e);
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
    }
}

void DirectDrawDrawingContext::update(const QRect& rect) {
    MutexLock lock(_surfaceMutex);
    if (!usable()) {
        return;
    }
    // rect is in client coordinates: the back buffer is read at rect itself and the primary is
    // written at rect moved by the client's screen origin.
    const QRect onScreen = rect.translated(_window->clientOrigin());
    Surface* primary = _primary.get();
    Surface* back = _backBuffer.get();
    runBlit(primary, back, [&] { return primary->blit(onScreen, *back, rect); });
}

void DirectDrawDrawingContext::clear(const QRect& rect) {
    MutexLock lock(_surfaceMutex);
    if (!usable()) {
        return;
    }
    Surface* back = _backBuffer.get();
    // Fills with colour 0. There is no source surface to restore, hence nullptr.
    runBlit(back, nullptr, [&] { return back->colorFill(rect, 0); });
}

void DirectDrawDrawingContext::resize(const QSize& size, IDrawingWindow* window) {
    MutexLock lock(_surfaceMutex);
    _width = size.width();
    _height = size.height();
    // A null window keeps the current one; an existing device is reused.
    if (window != nullptr) {
        _window = window;
    }
    // On failure _ready stays false from releaseSurfaces, and the failure is only traced.
    try {
        releaseSurfaces();
        if (!_device) {
            createDirectDraw();
        }
        createSurfaces(size);
        _ready = true;
    } catch (const DirectDrawException& e) {
        traceFailure(e);
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
    }
}

DeviceContext* DirectDrawDrawingContext::getDC() {
    // The mutex stays locked while the device context is out and is unlocked here only when none
    // could be had. Each non-null result must be passed to releaseDC once.
    _surfaceMutex.lock();
    DeviceContext* dc = nullptr;
    try {
        dc = acquireGdiDC();
    } catch (const DirectDrawException& e) {
        traceFailure(e);
        dc = nullptr;
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
        dc = nullptr;
    }
    if (dc == nullptr) {
        _surfaceMutex.unlock();
        return nullptr;
    }
    _heldDC = dc;
    return dc;
}

DeviceContext* DirectDrawDrawingContext::acquireGdiDC() {
    if (!usable()) {
        return nullptr;
    }
    DeviceContext* dc = nullptr;
    // Follows lockSource, except that a successful wrong-mode rebuild tries getDC once more on the
    // new _gdiSurface.
    int32_t result = _gdiSurface->getDC(dc);
    if (result == DrawResult::SurfaceLost) {
        const int32_t restored = _gdiSurface->restore();
        if (restored == DrawResult::WrongMode) {
            if (!recreateAll()) {
                return nullptr;
            }
        } else {
            CHECK_HRESULT(restored);
        }
        result = _gdiSurface->getDC(dc);
        if (result == DrawResult::SurfaceLost) {
            recreateAll();
            return nullptr;
        }
    }
    CHECK_HRESULT(result);
    return dc;
}

void DirectDrawDrawingContext::releaseDC(DeviceContext* dc) {
    // Null returns without unlocking, which matches getDC, since a null result from getDC has
    // already unlocked the mutex.
    if (dc == nullptr) {
        return;
    }
    // A re-creation while the context was out already took the surface and its context with it.
    if (dc == _heldDC && _gdiSurface != nullptr) {
        _gdiSurface->releaseDC(dc);
    }
    _heldDC = nullptr;
    // Unlocked whether or not dc matched, so every successful getDC is paired with one unlock.
    _surfaceMutex.unlock();
}

template <typename Draw>
void DirectDrawDrawingContext::withGdiDC(Draw draw) {
    // When no device context can be had, draw is skipped; otherwise the lock is held for the whole
    // draw.
    DeviceContext* dc = getDC();
    if (dc != nullptr) {
        draw(*dc);
        releaseDC(dc);
    }
}

void DirectDrawDrawingContext::fillRect(const QRect& rect, uint32_t colour) {
    // Like the other GDI calls, this writes to the back buffer and appears on the next update.
    withGdiDC([&](DeviceContext& dc) { dc.fillRect(rect, colour); });
}

void DirectDrawDrawingContext::drawRect(const QRect& rect, uint32_t colour) {
    withGdiDC([&](DeviceContext& dc) { dc.drawRect(rect, colour); });
}

void DirectDrawDrawingContext::drawText(const QRect& rect, const QString& text, uint32_t colour,
                                        const QFont& font, Qt::Alignment format) {
    withGdiDC([&](DeviceContext& dc) { dc.drawText(rect, text, colour, font, format); });
}

void DirectDrawDrawingContext::drawOutlinedText(const QRect& rect, const QString& text, uint32_t colour,
                                                uint32_t outlineColour, const QFont& font,
                                                Qt::Alignment format) {
    withGdiDC(
        [&](DeviceContext& dc) { dc.drawOutlinedText(rect, text, colour, outlineColour, font, format); });
}

void DirectDrawDrawingContext::drawImage(const QRect& target, const QImage& image, const QRect& source,
                                         uint32_t colourKey, uint8_t alpha) {
    withGdiDC([&](DeviceContext& dc) { dc.drawImage(target, image, source, colourKey, alpha); });
}

void DirectDrawDrawingContext::drawImage(const QRect& target, const QImage& image, uint32_t colourKey,
                                         uint8_t alpha) {
    // Uses the whole image as the source rectangle.
    drawImage(target, image, image.rect(), colourKey, alpha);
}

void DirectDrawDrawingContext::drawBitmap(const QRect& target, const QImage& bitmap, const QRect& source,
                                          uint8_t alpha) {
    withGdiDC([&](DeviceContext& dc) { dc.drawBitmap(target, bitmap, source, alpha); });
}

void DirectDrawDrawingContext::drawBitmap(const QRect& target, const QImage& bitmap, uint8_t alpha) {
    // Uses the whole bitmap as the source rectangle.
    drawBitmap(target, bitmap, bitmap.rect(), alpha);
}

}  // namespace vorlan
