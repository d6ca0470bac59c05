// A YUV 4:2:0 planar picture for the drawing tests, its planes exactly as large as the picture needs
// (so that reading past them is caught under AddressSanitizer). The chroma stride is half the Y
// stride, as the drawing contexts take it.
#pragma once

#include <QRect>
#include <cstdint>
#include <vector>

namespace vorlan::testing {

struct YuvPicture {
    YuvPicture(int width, int height, int yStride = 0)
        : width(width), height(height), yStride(yStride > 0 ? yStride : width) {
        const int chromaRows = (height + 1) / 2;
        y.assign(static_cast<size_t>(this->yStride) * (height > 0 ? height : 0), 0);
        u.assign(static_cast<size_t>(this->yStride / 2) * (chromaRows > 0 ? chromaRows : 0) + 1, 128);
        v.assign(u.size(), 128);
    }

    // Gives the pixels of `rect` (whose corners lie on even coordinates) one colour.
    void paint(const QRect& rect, uint8_t luma, uint8_t blue, uint8_t red) {
        for (int row = rect.top(); row <= rect.bottom(); ++row) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                y[static_cast<size_t>(row) * yStride + x] = luma;
                u[static_cast<size_t>(row / 2) * (yStride / 2) + x / 2] = blue;
                v[static_cast<size_t>(row / 2) * (yStride / 2) + x / 2] = red;
            }
        }
    }
    void paint(uint8_t luma, uint8_t blue, uint8_t red) {
        paint(QRect(0, 0, width, height), luma, blue, red);
    }

    int width;
    int height;
    int yStride;
    std::vector<uint8_t> y, u, v;
};

}  // namespace vorlan::testing
