/*
 * Converts planar 4:2:0 YUV into packed YUY2, two rows at a time. pack checks the picture size and
 * how far the destination reaches before writing anything. For each pair of rows it hands 16-pixel
 * blocks to packBlock, which fills both output rows from the one shared chroma row.
 */
#include "app/preview/Yuy2Packer.h"

#include <cstddef>

namespace vorlan {

namespace {

// Each of the 8 pixel pairs becomes 4 bytes; for example, pair 1 writes y0[2], u[1], y0[3], v[1]
// into out0[4..7].
void packBlock(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* out0,
               uint8_t* out1) {
    for (int pair = 0; pair < Yuy2Packer::BlockPixels / 2; ++pair) {
        out0[4 * pair] = y0[2 * pair];
        out0[4 * pair + 1] = u[pair];
        out0[4 * pair + 2] = y0[2 * pair + 1];
        out0[4 * pair + 3] = v[pair];
        out1[4 * pair] = y1[2 * pair];
        out1[4 * pair + 1] = u[pair];
        out1[4 * pair + 2] = y1[2 * pair + 1];
        out1[4 * pair + 3] = v[pair];
    }
}

}  // namespace

bool Yuy2Packer::accepts(int width, int height, int yStride) {
    return width > 0 && width % BlockPixels == 0 && height > 0 && height % 2 == 0 && yStride >= width;
}

bool Yuy2Packer::pack(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride, int width,
                      int height, uint8_t* out, int pitch, int64_t outBytes) {
    if (!accepts(width, height, yStride) || y == nullptr || u == nullptr || v == nullptr || out == nullptr) {
        return false;
    }
    const int64_t rowBytes = int64_t{2} * width;
    // The last row starts at (height - 1) * pitch and needs rowBytes more; for width 32, height 4
    // and pitch 64, that is 3 * 64 + 64 = 256 bytes, computed in 64 bits.
    if (pitch < rowBytes || static_cast<int64_t>(height - 1) * pitch + rowBytes > outBytes) {
        return false;
    }
    const ptrdiff_t uvStride = yStride / 2;
    for (int row = 0; row < height; row += 2) {
        const uint8_t* y0 = y + static_cast<ptrdiff_t>(row) * yStride;
        const uint8_t* y1 = y0 + yStride;
        // Rows row and row + 1 both read chroma row row / 2.
        const uint8_t* uRow = u + row / 2 * uvStride;
        const uint8_t* vRow = v + row / 2 * uvStride;
        uint8_t* out0 = out + static_cast<ptrdiff_t>(row) * pitch;
        uint8_t* out1 = out0 + pitch;
        for (int x = 0; x < width; x += BlockPixels) {
            // Chroma advances half as fast as luma, and output twice as fast, at 2 bytes per
            // pixel.
            packBlock(y0 + x, y1 + x, uRow + x / 2, vRow + x / 2, out0 + 2 * x, out1 + 2 * x);
        }
    }
    return true;
}

}  // namespace vorlan
