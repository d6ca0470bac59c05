// The GDI context's software colour conversion: a YUV 4:2:0 planar picture into 24-bit B, G, R rows,
// bottom row first, with the integer form of ITU-R BT.601 for studio-range input:
//   R = 1.164 (Y - 16) + 1.596 (V - 128)
//   G = 1.164 (Y - 16) - 0.813 (V - 128) - 0.391 (U - 128)
//   B = 1.164 (Y - 16) + 2.018 (U - 128)
// in 16.16 fixed point (76309, 104597, 53279, 25675, 132201). Each term is shifted right by 15, not 16,
// so the sum is twice the colour; a clamp table of -768..1279 then halves it into 0..255. The tables
// are built once, as the program starts, and only read afterwards, so conversions may run on any thread.
//
// Each U and V sample serves a 2 x 2 block of pixels; four pixels are converted per step.
#pragma once

#include <cstdint>

namespace vorlan {

class Bt601Converter {
public:
    static constexpr int StepPixels = 4;

    // Converts width x height pixels into `out`, which receives height rows of width * 3 bytes, the
    // picture's bottom row first. The chroma planes' stride is half of `yStride`. REQUIRES: width a
    // positive multiple of 4 (so rows need no padding), height positive, yStride >= width, and `out`
    // holding width * height * 3 bytes.
    static void convertBottomUp(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride, int width,
                                int height, uint8_t* out);

    // One pixel, B, G, R, as the picture conversion computes it.
    static void convertPixel(uint8_t y, uint8_t u, uint8_t v, uint8_t bgr[3]);
};

}  // namespace vorlan
