/*
 * Draws into an off-screen QImage wrapped in a DeviceContext and copies it to the window on
 * demand. init sets up the image and the conversion buffer. Every drawing call goes to the
 * DeviceContext through withMemoryDC under _drawMutex. update copies the visible part of the image
 * to the window through present. resize and release replace or drop the image under the same
 * mutex. init, resize and update hand their failures to traceFailure instead of letting them
 * propagate.
 */
#include "app/preview/GdiDrawingContext.h"

#include <cerrno>
#include <new>

#include "app/preview/Bt601Converter.h"
#include "foundation/StandardException.h"
#include "foundation/SystemException.h"
#include "platform/draw/PixelFormat.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

namespace {

// Colour that clear fills with, in the same uint32_t form that fillRect takes.
constexpr uint32_t Black = 0xFF000000;

}  // namespace

GdiDrawingContext::GdiDrawingContext() : DrawingContext(PixelFormat::Rgb24) {}

GdiDrawingContext::~GdiDrawingContext() = default;

bool GdiDrawingContext::init(IDrawingWindow* window, const QSize& size) {
    // Runs before initDrawDib, which checks _window, _width and _height.
    DrawingContext::init(window, size);
    try {
        initDrawDib();
        // The nothrow form yields null instead of throwing bad_alloc, so the check below turns a
        // failed 3 x 720 x 576 = 1,244,160-byte allocation into an ENOMEM SystemException.
        _conversion.reset(new (std::nothrow) uint8_t[ConversionBufferBytes]);
        if (!_conversion) {
            throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, ENOMEM);
        }
        return true;
    } catch (const Exception& e) {
        traceFailure(e);
        return false;
    } catch (const std::exception& e) {
        traceFailure(StandardException(e));
        return false;
    }
}

void GdiDrawingContext::initDrawDib() {
    if (_window == nullptr) {
        throw Exception("Exception", __FILE__, __LINE__, __PRETTY_FUNCTION__, 0, "No window to draw on");
    }
    // A zero or negative size is rejected before QImage is asked for it.
    if (_width <= 0 || _height <= 0) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, EINVAL);
    }
    // Three bytes per pixel in BGR order, the layout that stretchBottomUpBgr receives from the
    // conversion buffer.
    QImage image(_width, _height, QImage::Format_BGR888);
    // QImage reports a failed allocation as a null image rather than by throwing.
    if (image.isNull()) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, ENOMEM);
    }
    image.fill(Qt::black);
    _memoryDC = std::make_unique<DeviceContext>(std::move(image));
}

// Holding the mutex means no drawing call or update is part-way through when the buffers are
// freed; afterwards withMemoryDC and update find no image, and drawYUV finds no buffer.
void GdiDrawingContext::release() {
    MutexLock lock(_drawMutex);
    _conversion.reset();
    _memoryDC.reset();
}

// The pointer is replaced by resize and destroyed by release.
DeviceContext* GdiDrawingContext::getDC() {
    return _memoryDC.get();
}

void GdiDrawingContext::releaseDC(DeviceContext*) {}

// A null window keeps the current one.
void GdiDrawingContext::resize(const QSize& size, IDrawingWindow* window) {
    MutexLock lock(_drawMutex);
    _width = size.width();
    _height = size.height();
    if (window != nullptr) {
        _window = window;
    }
    // The old image is dropped first, so if initDrawDib throws, no image of the old size is left
    // and drawing is skipped until a later resize succeeds.
    _memoryDC.reset();
    try {
        initDrawDib();
    } catch (const Exception& e) {
        traceFailure(e);
    }
}

// Runs the draw only while an image exists, so each forwarding method does nothing before init,
// after release or after a failed resize.
template <typename Draw>
void GdiDrawingContext::withMemoryDC(Draw draw) {
    MutexLock lock(_drawMutex);
    if (_memoryDC) {
        draw(*_memoryDC);
    }
}

void GdiDrawingContext::clear(const QRect& rect) {
    withMemoryDC([&](DeviceContext& dc) { dc.fillRect(rect, Black); });
}

void GdiDrawingContext::update(const QRect& rect) {
    try {
        MutexLock lock(_drawMutex);
        if (!_memoryDC) {
            return;
        }
        // Clips the request to the image; for example (600,400,300,300) on a 720 x 576 image gives
        // (600,400,120,176).
        const QRect visible = rect & _memoryDC->image().rect();
        if (visible.isEmpty()) {
            return;
        }
        // The source rectangle and the destination position share a top-left, so image pixels map
        // one to one onto the window; a false return is traced at the catch below.
        if (_window == nullptr || !_window->present(_memoryDC->image(), visible, visible.topLeft())) {
            throw Exception("Exception", __FILE__, __LINE__, __PRETTY_FUNCTION__, 0,
                            "The window cannot be drawn on");
        }
    } catch (const Exception& e) {
        traceFailure(e);
    }
}

void GdiDrawingContext::fillRect(const QRect& rect, uint32_t colour) {
    withMemoryDC([&](DeviceContext& dc) { dc.fillRect(rect, colour); });
}

void GdiDrawingContext::drawRect(const QRect& rect, uint32_t colour) {
    withMemoryDC([&](DeviceContext& dc) { dc.drawRect(rect, colour); });
}

void GdiDrawingContext::drawText(const QRect& rect, const QString& text, uint32_t colour, const QFont& font,
                                 Qt::Alignment format) {
    withMemoryDC([&](DeviceContext& dc) { dc.drawText(rect, text, colour, font, format); });
}

void GdiDrawingContext::drawOutlinedText(const QRect& rect, const QString& text, uint32_t colour,
                                         uint32_t outlineColour, const QFont& font, Qt::Alignment format) {
    withMemoryDC(
        [&](DeviceContext& dc) { dc.drawOutlinedText(rect, text, colour, outlineColour, font, format); });
}

void GdiDrawingContext::drawImage(const QRect& target, const QImage& image, const QRect& source,
                                  uint32_t colourKey, uint8_t alpha) {
    withMemoryDC([&](DeviceContext& dc) { dc.drawImage(target, image, source, colourKey, alpha); });
}

void GdiDrawingContext::drawImage(const QRect& target, const QImage& image, uint32_t colourKey,
                                  uint8_t alpha) {
    drawImage(target, image, image.rect(), colourKey, alpha);
}

void GdiDrawingContext::drawBitmap(const QRect& target, const QImage& bitmap, const QRect& source,
                                   uint8_t alpha) {
    withMemoryDC([&](DeviceContext& dc) { dc.drawBitmap(target, bitmap, source, alpha); });
}

void GdiDrawingContext::drawBitmap(const QRect& target, const QImage& bitmap, uint8_t alpha) {
    drawBitmap(target, bitmap, bitmap.rect(), alpha);
}

void GdiDrawingContext::drawYUV(const QRect& target, int width, int height, const uint8_t* y,
                                const uint8_t* u, const uint8_t* v, int yStride, int32_t, bool) {
    // The bounds keep the converted picture within the buffer: 720 x 576 at 3 bytes per pixel
    // fills exactly ConversionBufferBytes.
    if (!_conversion || y == nullptr || u == nullptr || v == nullptr || width <= 0 ||
        width % Bt601Converter::StepPixels != 0 || width > MaxPictureWidth || height <= 0 ||
        height > MaxPictureHeight || yStride < width) {
        return;
    }
    // The conversion buffer is the context's own and only the GUI thread draws, so the conversion
    // need not hold up an update waiting for the mutex.
    Bt601Converter::convertBottomUp(y, u, v, yStride, width, height, _conversion.get());
    // Stretches the width x height picture into target; the flags and wait parameters are not
    // used.
    withMemoryDC([&](DeviceContext& dc) { dc.stretchBottomUpBgr(target, _conversion.get(), width, height); });
}

void GdiDrawingContext::drawPixels(const QRect&, int, int, const uint8_t*) {}

}  // namespace vorlan
