/*
 * Runs the drawing operations on the wrapped QImage, each through a short-lived QPainter. It also
 * maps the image's Qt format to a PixelFormat code, so that PixelBlitter can work on the same
 * pixels. Fills and outlines replace pixels, while text and images blend with what is there. Every
 * colour is reduced to opaque red, green and blue.
 */
#include "platform/draw/DeviceContext.h"

#include <QPainter>

#include "platform/draw/PixelFormat.h"

namespace vorlan {

namespace {

// Drops the top byte: 0x80FF8000 becomes red 255, green 128, blue 0, fully opaque.
QColor opaque(uint32_t colour) {
    return QColor(static_cast<int>(colour >> 16 & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                  static_cast<int>(colour & 0xFF));
}

// Every format other than RGB16 and BGR888 is reported as Rgb32, which relies on the constructor's
// requirement of an RGB format.
uint32_t formatCode(QImage::Format format) {
    switch (format) {
        case QImage::Format_RGB16:
            return PixelFormat::Rgb565;
        case QImage::Format_BGR888:
            return PixelFormat::Rgb24;
        default:
            return PixelFormat::Rgb32;
    }
}

// Adds left or top only where no direction of that axis is given; AlignHCenter alone becomes
// AlignHCenter | AlignTop.
Qt::Alignment singleLine(Qt::Alignment alignment) {
    if ((alignment & Qt::AlignHorizontal_Mask) == 0) {
        alignment |= Qt::AlignLeft;
    }
    if ((alignment & Qt::AlignVertical_Mask) == 0) {
        alignment |= Qt::AlignTop;
    }
    return alignment;
}

}  // namespace

DeviceContext::DeviceContext(QImage image) : _image(std::move(image)) {}

PixelBlitter::View DeviceContext::view() {
    return {_image.bits(), static_cast<int>(_image.bytesPerLine()), _image.width(), _image.height(),
            formatCode(_image.format())};
}

void DeviceContext::fillRect(const QRect& rect, uint32_t colour) {
    QPainter painter(&_image);
    // Source mode writes the colour as is, with no blending against the old pixels.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect, opaque(colour));
}

void DeviceContext::drawRect(const QRect& rect, uint32_t colour) {
    // An empty rectangle would put its right or bottom edge before its start; width 0 at x 10
    // would give right 9.
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    // Four filled edges rather than a stroked path: a pen's end caps would reach one pixel further.
    QPainter painter(&_image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QColor pen = opaque(colour);
    // The last column and row are inclusive: x 10 with width 4 puts the right edge at column 13.
    const int right = rect.x() + rect.width() - 1;
    const int bottom = rect.y() + rect.height() - 1;
    painter.fillRect(QRect(rect.x(), rect.y(), rect.width(), 1), pen);
    painter.fillRect(QRect(rect.x(), bottom, rect.width(), 1), pen);
    painter.fillRect(QRect(rect.x(), rect.y(), 1, rect.height()), pen);
    painter.fillRect(QRect(right, rect.y(), 1, rect.height()), pen);
}

void DeviceContext::drawText(const QRect& rect, const QString& text, uint32_t colour, const QFont& font,
                             Qt::Alignment alignment) {
    QPainter painter(&_image);
    painter.setFont(font);
    painter.setPen(opaque(colour));
    // TextSingleLine keeps line breaks in the text from starting new lines.
    painter.drawText(rect, static_cast<int>(singleLine(alignment)) | Qt::TextSingleLine, text);
}

void DeviceContext::drawOutlinedText(const QRect& rect, const QString& text, uint32_t colour,
                                     uint32_t outlineColour, const QFont& font, Qt::Alignment alignment) {
    // The text is drawn at the eight surrounding offsets in the outline colour, skipping the
    // centre. It is then drawn once on top in `colour`, so the outline shows only around the
    // glyphs.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) {
                drawText(rect.translated(dx, dy), text, outlineColour, font, alignment);
            }
        }
    }
    drawText(rect, text, colour, font, alignment);
}

void DeviceContext::drawImage(const QRect& target, const QImage& image, const QRect& source,
                              uint32_t colourKey, uint8_t alpha) {
    // ARGB32 lets keyed pixels become fully transparent and lets each pixel be read as a QRgb.
    QImage part = image.copy(source).convertToFormat(QImage::Format_ARGB32);
    // Only red, green and blue are compared; the key's top byte and each pixel's own alpha are
    // ignored.
    const QRgb key = colourKey & 0xFFFFFF;
    for (int y = 0; y < part.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(part.scanLine(y));
        for (int x = 0; x < part.width(); ++x) {
            if ((row[x] & 0xFFFFFF) == key) {
                // Zero is fully transparent, so the painter leaves the target pixel unchanged
                // there.
                row[x] = 0;
            }
        }
    }
    QPainter painter(&_image);
    painter.setOpacity(alpha / 255.0);
    painter.drawImage(target, part);
}

void DeviceContext::drawBitmap(const QRect& target, const QImage& bitmap, const QRect& source,
                               uint8_t alpha) {
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::black);
    {
        // The inner scope ends this painter before `flat` is drawn from below.
        QPainter onBlack(&flat);
        onBlack.drawImage(QPoint(0, 0), bitmap, source);
    }
    QPainter painter(&_image);
    // At full alpha the flattened pixels are copied outright; otherwise the constant opacity
    // blends them.
    if (alpha == 255) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    } else {
        painter.setOpacity(alpha / 255.0);
    }
    painter.drawImage(target, flat);
}

void DeviceContext::stretchBottomUpBgr(const QRect& target, const uint8_t* bits, int width, int height) {
    // Nothing is drawn for a null buffer, a non-positive size or an empty target.
    if (bits == nullptr || width <= 0 || height <= 0 || target.isEmpty()) {
        return;
    }
    // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes, rounded up to 16.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    // The bitmap's first row is the picture's bottom one: walk it from its last row with a negative
    // pitch. The source view is only read.
    PixelBlitter::View source{const_cast<uint8_t*>(bits) + static_cast<ptrdiff_t>(height - 1) * rowBytes,
                              -rowBytes, width, height, PixelFormat::Rgb24};
    // The whole source is scaled into `target`, with the image's own rectangle passed as the clip.
    PixelBlitter::blit(view(), target, _image.rect(), source, source.rect());
}

}  // namespace vorlan
