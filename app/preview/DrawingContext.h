// An off-screen drawing surface bound to one window, with operations to draw into it and to present
// a rectangle of it on the window at the same place. The preview uses init, drawYUV and update; the
// rest serves on-screen displays. The virtual operations keep a fixed order, which the kinds
// (DirectDraw, DirectDraw overlay, GDI) extend.
//
// Rectangles are (x, y, width, height) in client coordinates of the window; colours are 0xAARRGGBB,
// of which only red, green and blue are drawn. The device context is the surface layer's
// DeviceContext (an RGB image with a painter); fonts, string formats and images are QFont, a
// Qt::Alignment and QImage.
//
// Ownership: the window is not owned and must outlive the context's use of it. Threads: each kind
// serializes its drawing with a mutex of its own; `_mutex` here exists for subclasses' other needs
// and is not taken around drawing. Only one thread (the GUI thread) draws in this system.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>

#include "foundation/Exception.h"
#include "platform/draw/DeviceContext.h"
#include "platform/draw/IDrawingWindow.h"
#include "vorlan/thread/Mutex.h"

namespace vorlan {

class DrawingContext {
public:
    explicit DrawingContext(uint32_t format) : _format(format) {}
    virtual ~DrawingContext() = default;
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    // Binds to `window` and creates every drawing resource for `size`; false on failure, never
    // throws. The base only stores the two.
    virtual bool init(IDrawingWindow* window, const QSize& size);
    // Frees what init created.
    virtual void release() = 0;
    // Kept free in every kind; answers 0.
    virtual int32_t reserved() = 0;
    // The device context of the drawing surface with the context's mutex held, or null (mutex not
    // held). Pair with releaseDC on the same thread.
    virtual DeviceContext* getDC() = 0;
    virtual void releaseDC(DeviceContext* dc) = 0;
    // Takes a new size, and `window` when it is not null, and re-creates the surfaces.
    virtual void resize(const QSize& size, IDrawingWindow* window) = 0;
    // Fills `rect` with black.
    virtual void clear(const QRect& rect) = 0;
    // Presents `rect` of the drawing surface on the window at the same place.
    virtual void update(const QRect& rect) = 0;
    virtual void fillRect(const QRect& rect, uint32_t colour) = 0;
    virtual void drawRect(const QRect& rect, uint32_t colour) = 0;
    virtual void drawText(const QRect& rect, const QString& text, uint32_t colour, const QFont& font,
                          Qt::Alignment format) = 0;
    virtual void drawOutlinedText(const QRect& rect, const QString& text, uint32_t colour,
                                  uint32_t outlineColour, const QFont& font, Qt::Alignment format) = 0;
    virtual void drawImage(const QRect& target, const QImage& image, const QRect& source, uint32_t colourKey,
                           uint8_t alpha) = 0;
    virtual void drawImage(const QRect& target, const QImage& image, uint32_t colourKey, uint8_t alpha) = 0;
    virtual void drawBitmap(const QRect& target, const QImage& bitmap, const QRect& source,
                            uint8_t alpha) = 0;
    virtual void drawBitmap(const QRect& target, const QImage& bitmap, uint8_t alpha) = 0;
    // Draws a YUV 4:2:0 planar picture of width x height into `target`, scaled. The chroma planes'
    // stride is half of `yStride`. `flags` (0) and `wait` (true) are what callers pass; every kind
    // waits for its surfaces anyway.
    virtual void drawYUV(const QRect& target, int width, int height, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, int yStride, int32_t flags, bool wait) = 0;
    // Copies `rows` rows of width x bytes-per-pixel bytes in the context's format into the source
    // surface and stretches them into `target`.
    virtual void drawPixels(const QRect& target, int width, int rows, const uint8_t* pixels) = 0;

    IDrawingWindow* window() const { return _window; }
    QSize size() const { return QSize(_width, _height); }
    // The PixelFormat code of the context's source pictures.
    uint32_t format() const { return _format; }

protected:
    // Writes `e` to the trace output: drawing failures are caught inside each operation and only
    // reported there.
    static void traceFailure(const Exception& e);

    IDrawingWindow* _window = nullptr;
    int _width = 0;
    int _height = 0;
    Mutex _mutex;
    uint32_t _format;
};

}  // namespace vorlan
