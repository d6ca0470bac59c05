// The processor's stand-in for display hardware: scaled copies between pixel views with format
// conversion, and raw fills. Packed YUV becomes RGB with the BT.601 studio-range transform in 8-bit
// fixed point, rounded; scaling takes the nearest source pixel (the one whose span starts at or
// before the destination pixel's position), so it never blends.
//
// Stateless; the views' memory belongs to the caller.
#pragma once

#include <QRect>
#include <QRgb>
#include <cstdint>

namespace vorlan {

class PixelBlitter {
public:
    // `height` rows of `width` pixels in format `format`, row y at bits + y * pitch. A negative pitch
    // describes a bottom-up bitmap when bits points at its top row.
    struct View {
        uint8_t* bits = nullptr;
        int pitch = 0;
        int width = 0;
        int height = 0;
        uint32_t format = 0;

        QRect rect() const { return QRect(0, 0, width, height); }
    };

    // True for RGB to RGB, YUV (packed or YV12) to RGB and YUV to packed YUV. Nothing becomes YV12 and
    // RGB does not become YUV.
    static bool canConvert(uint32_t from, uint32_t to);

    // Every pixel of `dest` inside destRect, clip and dest's bounds takes the source pixel at the
    // same relative place of sourceRect. REQUIRES: canConvert; sourceRect non-empty and inside
    // `source`; destRect non-empty.
    static void blit(const View& dest, const QRect& destRect, const QRect& clip, const View& source,
                     const QRect& sourceRect);

    // Writes the low bytes of `value` as every pixel of `rect` (two bytes a pixel for packed YUV).
    // REQUIRES: rect inside dest; dest is packed YUV or RGB.
    static void fill(const View& dest, const QRect& rect, uint32_t value);

    // The display's conversion of one studio-range YUV sample to RGB, opaque.
    static QRgb yuvToRgb(uint8_t y, uint8_t u, uint8_t v);
};

}  // namespace vorlan
