/*
 * Converts and copies pixels in memory for the software surfaces. blit walks the visible part of
 * the destination row by row and maps each pixel back to a source pixel by integer scaling. It
 * then sends the pixel down one of three paths (YUV to packed YUV, YUV to RGB through yuvToRgb, or
 * RGB to RGB), built from per-format readers and writers. fill writes a raw value byte by byte. No
 * helper keeps state, and every row access goes through rowOf and the view's pitch.
 */
#include "platform/draw/PixelBlitter.h"

#include <vector>

#include "platform/draw/PixelFormat.h"

namespace vorlan {

namespace {

// One sample's luma and chroma; the packed readers take chroma from the pixel's pair, so both
// pixels of a pair read the same U and V.
struct Yuv {
    uint8_t y;
    uint8_t u;
    uint8_t v;
};

uint8_t* rowOf(const PixelBlitter::View& view, int y) {
    return view.bits + static_cast<ptrdiff_t>(y) * view.pitch;
}

uint8_t clampByte(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

Yuv readYuv(const PixelBlitter::View& view, int x, int y) {
    const uint8_t* row = rowOf(view, y);
    // Byte offset of the four-byte group that holds x: pixels 4 and 5 both give 8.
    const int pair = x / 2 * 4;
    switch (view.format) {
        case PixelFormat::Yuy2:
            return {row[2 * x], row[pair + 1], row[pair + 3]};
        case PixelFormat::Uyvy:
            return {row[2 * x + 1], row[pair], row[pair + 2]};
        default: {
            // YV12: the V plane follows the Y plane, the U plane the V plane, both at half the pitch.
            const int chromaPitch = view.pitch / 2;
            const uint8_t* vPlane = view.bits + static_cast<ptrdiff_t>(view.pitch) * view.height;
            const uint8_t* uPlane = vPlane + static_cast<ptrdiff_t>(chromaPitch) * ((view.height + 1) / 2);
            // Each chroma sample covers a 2 x 2 block. With pitch 64 and height 5, the V plane
            // starts at byte 320 and the U plane at 320 + 32 * 3 = 416. Pixel (3, 4) reads index 2
            // * 32 + 1 = 65 in both planes.
            const ptrdiff_t chroma = static_cast<ptrdiff_t>(y / 2) * chromaPitch + x / 2;
            return {row[x], uPlane[chroma], vPlane[chroma]};
        }
    }
}

QRgb readRgb(const PixelBlitter::View& view, int x, int y) {
    const uint8_t* row = rowOf(view, y);
    switch (view.format) {
        case PixelFormat::Rgb565: {
            // Copying the top bits into the low ones stretches 5 or 6 bits to a full byte: 31
            // becomes 248 | 7 = 255, and 0 stays 0.
            const unsigned pixel = row[2 * x] | row[2 * x + 1] << 8;
            const unsigned r = pixel >> 11, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
            return qRgb(static_cast<int>(r << 3 | r >> 2), static_cast<int>(g << 2 | g >> 4),
                        static_cast<int>(b << 3 | b >> 2));
        }
        case PixelFormat::Rgb24:
            return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        default:
            return qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

void writeRgb(const PixelBlitter::View& view, int x, int y, QRgb rgb) {
    uint8_t* row = rowOf(view, y);
    switch (view.format) {
        case PixelFormat::Rgb565: {
            const unsigned pixel = (qRed(rgb) >> 3) << 11 | (qGreen(rgb) >> 2) << 5 | qBlue(rgb) >> 3;
            row[2 * x] = static_cast<uint8_t>(pixel);
            row[2 * x + 1] = static_cast<uint8_t>(pixel >> 8);
            break;
        }
        case PixelFormat::Rgb24:
            row[3 * x] = static_cast<uint8_t>(qBlue(rgb));
            row[3 * x + 1] = static_cast<uint8_t>(qGreen(rgb));
            row[3 * x + 2] = static_cast<uint8_t>(qRed(rgb));
            break;
        default:
            row[4 * x] = static_cast<uint8_t>(qBlue(rgb));
            row[4 * x + 1] = static_cast<uint8_t>(qGreen(rgb));
            row[4 * x + 2] = static_cast<uint8_t>(qRed(rgb));
            row[4 * x + 3] = 0xFF;
            break;
    }
}

// A packed pixel carries its own Y and half of its pair's chroma: U beside an even pixel's Y, V
// beside an odd one's.
void writeYuv(const PixelBlitter::View& view, int x, int y, const Yuv& yuv) {
    uint8_t* row = rowOf(view, y);
    const uint8_t chroma = x % 2 == 0 ? yuv.u : yuv.v;
    if (view.format == PixelFormat::Yuy2) {
        row[2 * x] = yuv.y;
        row[2 * x + 1] = chroma;
    } else {
        row[2 * x] = chroma;
        row[2 * x + 1] = yuv.y;
    }
}

}  // namespace

bool PixelBlitter::canConvert(uint32_t from, uint32_t to) {
    if (PixelFormat::isRgb(to)) {
        return PixelFormat::isRgb(from) || PixelFormat::isYuv(from);
    }
    return PixelFormat::isPackedYuv(to) && PixelFormat::isYuv(from);
}

QRgb PixelBlitter::yuvToRgb(uint8_t y, uint8_t u, uint8_t v) {
    // Y is stretched from 16..235 and chroma centred on 128, all scaled by 256, and the +128
    // rounds the shift. Y 16 with neutral chroma gives 128 >> 8 = 0, and Y 235 gives 65390 >> 8 =
    // 255. clampByte catches chroma that pushes a channel past 0..255.
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    return qRgb(clampByte((c + 409 * e) >> 8), clampByte((c - 100 * d - 208 * e) >> 8),
                clampByte((c + 516 * d) >> 8));
}

void PixelBlitter::blit(const View& dest, const QRect& destRect, const QRect& clip, const View& source,
                        const QRect& sourceRect) {
    // Only pixels inside all three rectangles are written, but scaling is still measured against
    // the whole destRect, so a clipped blit reads the same source pixels as an unclipped one.
    const QRect visible = destRect & clip & dest.rect();
    if (visible.isEmpty()) {
        return;
    }
    // Columns are the same for every row, so they are worked out once. With destRect 4 wide and
    // sourceRect 2 wide, both at x 0, columns 0..3 read 0, 0, 1, 1.
    std::vector<int> sourceColumns(static_cast<size_t>(visible.width()));
    for (int i = 0; i < visible.width(); ++i) {
        const int64_t offset = static_cast<int64_t>(visible.x() + i - destRect.x()) * sourceRect.width();
        sourceColumns[static_cast<size_t>(i)] = sourceRect.x() + static_cast<int>(offset / destRect.width());
    }
    const bool fromYuv = PixelFormat::isYuv(source.format);
    const bool toYuv = PixelFormat::isPackedYuv(dest.format);
    for (int dy = visible.top(); dy <= visible.bottom(); ++dy) {
        const int64_t offset = static_cast<int64_t>(dy - destRect.y()) * sourceRect.height();
        const int sy = sourceRect.y() + static_cast<int>(offset / destRect.height());
        for (int i = 0; i < visible.width(); ++i) {
            const int dx = visible.x() + i;
            const int sx = sourceColumns[static_cast<size_t>(i)];
            // The destination column's parity picks U or V, so a scaled pair may take its U and V
            // from different source pairs.
            if (toYuv) {
                writeYuv(dest, dx, dy, readYuv(source, sx, sy));
            } else if (fromYuv) {
                const Yuv yuv = readYuv(source, sx, sy);
                writeRgb(dest, dx, dy, yuvToRgb(yuv.y, yuv.u, yuv.v));
            } else {
                writeRgb(dest, dx, dy, readRgb(source, sx, sy));
            }
        }
    }
}

void PixelBlitter::fill(const View& dest, const QRect& rect, uint32_t value) {
    const int bytes = PixelFormat::bytesPerPixel(dest.format);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        // Bytes go out lowest first, so 0x00FF0000 on Rgb32 writes 00 00 FF 00, a red pixel. The
        // fourth byte comes from the value rather than being forced opaque as in writeRgb.
        uint8_t* pixel = rowOf(dest, y) + static_cast<ptrdiff_t>(rect.x()) * bytes;
        for (int x = 0; x < rect.width(); ++x) {
            for (int b = 0; b < bytes; ++b) {
                *pixel++ = static_cast<uint8_t>(value >> (8 * b));
            }
        }
    }
}

}  // namespace vorlan
