// The drawing context on display surfaces: pictures are packed into YUY2 by the processor and the
// display converts and scales them in one blit into a back buffer of the window's size; update blits
// a rectangle of the back buffer onto the primary surface, where a clipper bound to the window cuts it
// to the window. Its format code is 2 (YUY2).
//
// Owns the device, the primary surface, the back buffer (which is also the surface getDC draws on)
// and the 720 x 576 source surface. _surfaceMutex guards all of them and every surface operation;
// getDC returns with it held and releaseDC releases it, so the two must pair on one thread.
//
// Failures of the surface layer are caught inside each operation and drop the frame. A lost surface
// is restored; when restoring cannot help (the display mode changed, or the surface is lost again at
// once) recreateAll makes the device and every surface again. That is tried RecreateAttempts times,
// RetryPauseMs apart: at most about half a second during which the GUI thread draws nothing. After
// that the context gives up for the frame, and each later operation makes one new attempt before
// drawing, so the preview comes back by itself once the display does.
#pragma once

#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/preview/DrawingContext.h"
#include "platform/draw/DisplayDevice.h"
#include "platform/draw/IDisplayDriver.h"
#include "platform/draw/SoftwareDisplayDriver.h"
#include "platform/draw/Surface.h"

namespace vorlan {

class DirectDrawDrawingContext : public DrawingContext {
public:
    static constexpr int SourceWidth = 720;
    static constexpr int SourceHeight = 576;
    static constexpr int RecreateAttempts = 10;
    // Pause between releasing everything and opening the display again.
    static constexpr uint32_t ReleasePauseMs = 10;
    // Pause after a failed attempt to re-create.
    static constexpr uint32_t RetryPauseMs = 40;

    // `driver` must outlive the context.
    explicit DirectDrawDrawingContext(IDisplayDriver& driver = SoftwareDisplayDriver::instance());
    ~DirectDrawDrawingContext() override;

    bool init(IDrawingWindow* window, const QSize& size) override;
    void release() override;
    int32_t reserved() override { return 0; }
    DeviceContext* getDC() override;
    // REQUIRES: `dc` is what getDC returned on this thread, or null (then nothing happens).
    void releaseDC(DeviceContext* dc) override;
    void resize(const QSize& size, IDrawingWindow* window) override;
    void clear(const QRect& rect) override;
    void update(const QRect& rect) override;
    void fillRect(const QRect& rect, uint32_t colour) override;
    void drawRect(const QRect& rect, uint32_t colour) override;
    void drawText(const QRect& rect, const QString& text, uint32_t colour, const QFont& font,
                  Qt::Alignment format) override;
    void drawOutlinedText(const QRect& rect, const QString& text, uint32_t colour, uint32_t outlineColour,
                          const QFont& font, Qt::Alignment format) override;
    void drawImage(const QRect& target, const QImage& image, const QRect& source, uint32_t colourKey,
                   uint8_t alpha) override;
    void drawImage(const QRect& target, const QImage& image, uint32_t colourKey, uint8_t alpha) override;
    void drawBitmap(const QRect& target, const QImage& bitmap, const QRect& source, uint8_t alpha) override;
    void drawBitmap(const QRect& target, const QImage& bitmap, uint8_t alpha) override;
    // Draws nothing for a picture the packer refuses (width not a multiple of 16, odd height) or one
    // larger than the source surface.
    void drawYUV(const QRect& target, int width, int height, const uint8_t* y, const uint8_t* u,
                 const uint8_t* v, int yStride, int32_t flags, bool wait) override;
    void drawPixels(const QRect& target, int width, int rows, const uint8_t* pixels) override;

protected:
    // The operations below raise DirectDrawException and REQUIRE _surfaceMutex held.
    virtual void createDirectDraw();
    virtual void releaseDirectDraw();
    // Releases everything and makes it again for the window's size, up to RecreateAttempts times.
    // False when it gave up; the context then has no surfaces.
    virtual bool recreateAll();
    virtual void createSurfaces(const QSize& size);
    virtual void releaseSurfaces();
    virtual void createPrimarySurface();
    virtual void createBackBuffer();
    virtual void selectGdiSurface();
    virtual void createSourceSurface(const QSize& size);

    // True when the surfaces are there, making one attempt to re-create them if an earlier
    // re-creation gave up.
    bool usable();
    bool recreateWithin(int attempts);
    // Locks the source surface, packs the picture into it and unlocks it; false when the frame is to
    // be dropped because the surfaces were re-created.
    bool packIntoSource(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride, int width,
                        int height);
    bool copyIntoSource(const uint8_t* pixels, int width, int rows);
    // Runs one blit with the repair of lost surfaces: restore `dest` and `source` (null for a colour
    // fill) and try once more; lost again or a changed mode re-creates everything. False when nothing
    // was drawn; other failures are traced.
    bool runBlit(Surface* dest, Surface* source, const std::function<int32_t()>& operation);

    IDisplayDriver& _driver;
    Mutex _surfaceMutex;
    QSize _screenSize;
    std::unique_ptr<DisplayDevice> _device;
    std::unique_ptr<Surface> _primary;
    std::unique_ptr<Surface> _backBuffer;
    Surface* _gdiSurface = nullptr;
    std::unique_ptr<Surface> _source;

private:
    bool lockSource(Surface::Memory& memory);
    bool restoreForBlit(Surface* surface);
    DeviceContext* acquireGdiDC();
    template <typename Draw>
    void withGdiDC(Draw draw);

    DeviceContext* _heldDC = nullptr;
    // Every surface is there.
    bool _ready = false;
    // init succeeded and release has not run: only then may an operation re-create the surfaces.
    bool _bound = false;
};

}  // namespace vorlan
