// The device context of the software drawing surface: an RGB image and the drawing operations the
// drawing contexts offer, done with a QPainter (text needs a running QGuiApplication for its fonts).
// Colours are 0xAARRGGBB; the drawing operations use only red, green and blue, as the platform's
// device contexts did. Rectangles are (x, y, width, height) in the image's pixels and are cut to it.
//
// The image is either owned (made here) or a view of memory someone else owns, such as a locked
// surface; that memory must outlive the context. Not thread-safe: the drawing context that gives it
// out holds its mutex around every use.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>

#include "platform/draw/PixelBlitter.h"

namespace vorlan {

class DeviceContext {
public:
    // Draws into `image`'s pixels without copying them. REQUIRES: an RGB format (RGB16, BGR888 or
    // RGB32).
    explicit DeviceContext(QImage image);
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    QImage& image() { return _image; }
    const QImage& image() const { return _image; }
    // The image as the blitter sees it.
    PixelBlitter::View view();

    // Exactly width x height pixels from (x, y), no outline.
    void fillRect(const QRect& rect, uint32_t colour);
    // One-pixel outline through (x, y), (x, y + h - 1), (x + w - 1, y + h - 1) and (x + w - 1, y).
    void drawRect(const QRect& rect, uint32_t colour);
    // One line of text on a transparent background, placed in `rect` by `alignment` (left and top
    // where it names no direction).
    void drawText(const QRect& rect, const QString& text, uint32_t colour, const QFont& font,
                  Qt::Alignment alignment);
    // The text in `outlineColour` at the eight one-pixel offsets around `rect`, then in `colour`.
    void drawOutlinedText(const QRect& rect, const QString& text, uint32_t colour, uint32_t outlineColour,
                          const QFont& font, Qt::Alignment alignment);
    // `source` of `image` scaled into `target`; pixels of the colour key's red, green and blue become
    // transparent and an alpha below 255 scales the image's own alpha by alpha / 255.
    void drawImage(const QRect& target, const QImage& image, const QRect& source, uint32_t colourKey,
                   uint8_t alpha);
    // `source` of `bitmap`, first laid on opaque black, copied into `target` (nearest pixel) when
    // alpha is 255 and blended with that constant alpha otherwise.
    void drawBitmap(const QRect& target, const QImage& bitmap, const QRect& source, uint8_t alpha);
    // Stretches a bottom-up bitmap of 24-bit B, G, R rows (each padded to four bytes) into `target`,
    // nearest pixel, cut to the image: the software form of a device-independent bitmap copy.
    void stretchBottomUpBgr(const QRect& target, const uint8_t* bits, int width, int height);

private:
    QImage _image;
};

}  // namespace vorlan
