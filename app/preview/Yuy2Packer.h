// The processor's share of drawing a YUV 4:2:0 picture through a display surface: interleaving the
// three planes into packed YUY2 (Y0 U Y1 V), which the display then converts and scales. Two picture
// rows share one row of U and V, and both packed rows of the pair repeat it. The chroma planes' stride
// is half the Y stride. Pixels go 16 at a time, so the width must be a multiple of 16 and the height
// even.
//
// Stateless. Nothing is written unless the whole picture fits the destination.
#pragma once

#include <cstdint>

namespace vorlan {

class Yuy2Packer {
public:
    static constexpr int BlockPixels = 16;

    // True for a positive width that is a multiple of 16, a positive even height and a Y stride of
    // at least the width.
    static bool accepts(int width, int height, int yStride);

    // Packs the picture into `out`, row r at out + r * pitch. False, writing nothing, when the picture
    // is not accepted, a plane is null, the pitch is shorter than a packed row or the rows would run
    // past `outBytes`.
    static bool pack(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride, int width, int height,
                     uint8_t* out, int pitch, int64_t outBytes);
};

}  // namespace vorlan
