/*
 * Draws pictures through an overlay surface. drawYUV and drawPixels take the surface mutex, check
 * the picture and fill the source surface, then call showThroughOverlay, which scales into the
 * overlay and copies the target rectangle unscaled into the back buffer. createSurfaces records
 * the size and builds the overlay between the primary surface and the back buffer; releaseSurfaces
 * drops the overlay before the base releases the rest. Exceptions from either draw operation are
 * traced and the frame is dropped.
 */
#include "app/preview/DirectDrawOverlayDrawingContext.h"

#include "app/preview/DirectDrawException.h"
#include "app/preview/Yuy2Packer.h"
#include "foundation/StandardException.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

DirectDrawOverlayDrawingContext::DirectDrawOverlayDrawingContext(IDisplayDriver& driver)
    : DirectDrawDrawingContext(driver) {}

DirectDrawOverlayDrawingContext::~DirectDrawOverlayDrawingContext() = default;

void DirectDrawOverlayDrawingContext::createSurfaces(const QSize& size) {
    // createOverlaySurface sizes the overlay from these two fields, so they must be set before it
    // runs.
    _width = size.width();
    _height = size.height();
    CHECK_HRESULT(_device->setCooperativeLevel(_window));
    createPrimarySurface();
    createOverlaySurface();
    createBackBuffer();
    selectGdiSurface();
    createSourceSurface(QSize(SourceWidth, SourceHeight));
}

void DirectDrawOverlayDrawingContext::releaseSurfaces() {
    _overlay.reset();
    DirectDrawDrawingContext::releaseSurfaces();
}

void DirectDrawOverlayDrawingContext::createOverlaySurface() {
    SurfaceDescription description;
    description.kind = SurfaceDescription::Kind::Overlay;
    description.width = _width;
    description.height = _height;
    description.format = _format;
    CHECK_HRESULT(_device->createSurface(description, _overlay));
}

void DirectDrawOverlayDrawingContext::showThroughOverlay(const QRect& target, const QRect& sourceRect) {
    Surface* overlay = _overlay.get();
    Surface* source = _source.get();
    // If scaling into the overlay draws nothing, because the surfaces were re-created or the blit
    // failed, the copy to the back buffer is skipped: the overlay holds no picture for this frame.
    if (!runBlit(overlay, source, [&] { return overlay->blit(target, *source, sourceRect); })) {
        return;
    }
    Surface* back = _backBuffer.get();
    // The overlay rectangle lands at the same place in the back buffer, so the window shows the
    // picture at `target`.
    runBlit(back, overlay, [&] { return back->fastBlit(target.topLeft(), *overlay, target); });
}

void DirectDrawOverlayDrawingContext::drawYUV(const QRect& target, int width, int height, const uint8_t* y,
                                              const uint8_t* u, const uint8_t* v, int yStride, int32_t,
                                              bool) {
    MutexLock lock(_surfaceMutex);
    try {
        // For example, a 720 x 576 picture passes the size checks, while 736 wide is refused
        // because it exceeds SourceWidth. usable() may re-create the surfaces once before packing.
        if (y == nullptr || u == nullptr || v == nullptr || !Yuy2Packer::accepts(width, height, yStride) ||
            width > SourceWidth || height > SourceHeight || !usable() ||
            !packIntoSource(y, u, v, yStride, width, height)) {
            return;
        }
        showThroughOverlay(target, QRect(0, 0, width, height));
    } catch (const DirectDrawException& e) {
        traceFailure(e);
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
    }
}

void DirectDrawOverlayDrawingContext::drawPixels(const QRect& target, int width, int rows,
                                                 const uint8_t* pixels) {
    MutexLock lock(_surfaceMutex);
    try {
        // No packing rule applies here: any positive size up to the source surface's size is
        // copied.
        if (pixels == nullptr || width <= 0 || rows <= 0 || width > SourceWidth || rows > SourceHeight ||
            !usable() || !copyIntoSource(pixels, width, rows)) {
            return;
        }
        showThroughOverlay(target, QRect(0, 0, width, rows));
    } catch (const DirectDrawException& e) {
        traceFailure(e);
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
    }
}

}  // namespace vorlan
