// The pixel formats a drawing context names by a numeric code, and what each code means for the
// surfaces that hold it: bytes per pixel for row copies, the FourCC of the YUV ones, and the QImage
// format a device context uses to draw into the RGB ones. The codes are part of the contexts'
// interface, so their values never change.
#pragma once

#include <QImage>
#include <cstdint>

namespace vorlan {

class PixelFormat {
public:
    static constexpr uint32_t None = 0;
    static constexpr uint32_t Yv12 = 1;      // planar YUV 4:2:0: Y, then V, then U at half the pitch
    static constexpr uint32_t Yuy2 = 2;      // packed YUV 4:2:2: Y0 U Y1 V
    static constexpr uint32_t Uyvy = 4;      // packed YUV 4:2:2: U Y0 V Y1
    static constexpr uint32_t Indexed8 = 5;  // 8 bits through a palette
    static constexpr uint32_t Rgb565 = 7;    // 16 bits, masks 0xF800, 0x07E0, 0x001F
    static constexpr uint32_t Rgb24 = 8;     // bytes B, G, R
    static constexpr uint32_t Rgb32 = 9;     // 0xXXRRGGBB in native order
    static constexpr uint32_t Argb32 = 10;   // 0xAARRGGBB in native order

    // Bytes per pixel for copying rows of this format; codes 3 and 6 have no surface description
    // but still copy two bytes a pixel, and unknown codes copy nothing.
    static int bytesPerPixel(uint32_t code);
    // Bits per pixel of the surface description, 0 where the code has none.
    static int bitCount(uint32_t code);
    // "YV12", "YUY2" or "UYVY" as a little-endian FourCC; 0 for the others.
    static uint32_t fourCC(uint32_t code);

    static bool isPackedYuv(uint32_t code) { return code == Yuy2 || code == Uyvy; }
    static bool isYuv(uint32_t code) { return code == Yv12 || isPackedYuv(code); }
    static bool isRgb(uint32_t code) {
        return code == Rgb565 || code == Rgb24 || code == Rgb32 || code == Argb32;
    }
    // True for the formats a software surface can hold and convert.
    static bool isSurfaceFormat(uint32_t code) { return isYuv(code) || isRgb(code); }

    // Bytes of one row of `width` pixels (a packed YUV row always holds whole pixel pairs; the Y row
    // of YV12).
    static int rowBytes(uint32_t code, int width);
    // Rows of pitch bytes needed for `height` lines (YV12 adds its two chroma planes).
    static int64_t memoryBytes(uint32_t code, int pitch, int height);

    // The QImage format laid out in memory exactly as `code`; Format_Invalid for the YUV formats.
    static QImage::Format qtFormat(uint32_t code);
};

}  // namespace vorlan
