// The DirectDraw drawing context with an overlay-capable surface of the window's size between the
// source surface and the back buffer: pictures are scaled into the overlay, whose target rectangle is
// then copied unscaled into the back buffer. It serves displays whose scaling blits work only into
// overlays. Format code 2 (YUY2), like its base.
//
// Owns the overlay surface besides what its base owns; the base's _surfaceMutex guards it too.
#pragma once

#include <memory>

#include "app/preview/DirectDrawDrawingContext.h"

namespace vorlan {

class DirectDrawOverlayDrawingContext : public DirectDrawDrawingContext {
public:
    explicit DirectDrawOverlayDrawingContext(IDisplayDriver& driver = SoftwareDisplayDriver::instance());
    ~DirectDrawOverlayDrawingContext() override;

    void drawYUV(const QRect& target, int width, int height, const uint8_t* y, const uint8_t* u,
                 const uint8_t* v, int yStride, int32_t flags, bool wait) override;
    void drawPixels(const QRect& target, int width, int rows, const uint8_t* pixels) override;

protected:
    // Normal cooperation without the test, then primary, overlay, back buffer, GDI surface, source.
    void createSurfaces(const QSize& size) override;
    void releaseSurfaces() override;
    virtual void createOverlaySurface();

    std::unique_ptr<Surface> _overlay;

private:
    // Scales `sourceRect` of the source surface into the overlay's `target` and copies that into the
    // back buffer. REQUIRES: _surfaceMutex held.
    void showThroughOverlay(const QRect& target, const QRect& sourceRect);
};

}  // namespace vorlan
