// The drawing context that needs no display device: pictures are converted to RGB by the processor
// (Bt601Converter) into a conversion buffer, stretched into a memory image of the window's size, and
// presented on the window by a separate update, so that several drawings can be combined into one
// presentation. Its format code is 8 (24-bit RGB).
//
// Owns the memory image (its device context) and the conversion buffer (3 x 720 x 576 bytes, the
// largest picture it draws). _drawMutex guards the memory image: every drawing operation and update
// hold it. The conversion into the shared buffer runs before it is taken, so only one thread may
// draw pictures; in this system that is the GUI thread. getDC hands out the memory image's device
// context without taking the mutex, and releaseDC does nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "app/preview/DrawingContext.h"

namespace vorlan {

class GdiDrawingContext : public DrawingContext {
public:
    static constexpr int MaxPictureWidth = 720;
    static constexpr int MaxPictureHeight = 576;
    static constexpr int64_t ConversionBufferBytes = 3 * int64_t{MaxPictureWidth} * MaxPictureHeight;

    GdiDrawingContext();
    ~GdiDrawingContext() override;

    bool init(IDrawingWindow* window, const QSize& size) override;
    void release() override;
    int32_t reserved() override { return 0; }
    DeviceContext* getDC() override;
    void releaseDC(DeviceContext* dc) override;
    // The conversion buffer stays; only the memory image is made again.
    void resize(const QSize& size, IDrawingWindow* window) override;
    void clear(const QRect& rect) override;
    // A window that cannot be drawn on is reported to the trace output and left as it was.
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
    // Draws nothing for a picture whose width is not a positive multiple of 4 or that is larger than
    // 720 x 576.
    void drawYUV(const QRect& target, int width, int height, const uint8_t* y, const uint8_t* u,
                 const uint8_t* v, int yStride, int32_t flags, bool wait) override;
    // This kind has no source surface: nothing is drawn.
    void drawPixels(const QRect& target, int width, int rows, const uint8_t* pixels) override;

private:
    // Makes the memory image for the current size (black, like a fresh device-independent bitmap).
    // Raises an Exception when there is no window or no image can be made.
    void initDrawDib();

    template <typename Draw>
    void withMemoryDC(Draw draw);

    Mutex _drawMutex;
    std::unique_ptr<DeviceContext> _memoryDC;
    std::unique_ptr<uint8_t[]> _conversion;
};

}  // namespace vorlan
