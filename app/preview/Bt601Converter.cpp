#include "app/preview/Bt601Converter.h"

#include <cstddef>

namespace vorlan {

namespace {

constexpr int32_t LumaScale = 76309;   // 1.164 in 16.16
constexpr int32_t RedFromV = 104597;   // 1.596
constexpr int32_t GreenFromV = 53279;  // 0.813
constexpr int32_t GreenFromU = 25675;  // 0.391
constexpr int32_t BlueFromU = 132201;  // 2.018
// One bit short of 16.16, so every term is twice its value; the clamp table halves the sum.
constexpr int TermShift = 15;

// The sums reach from 2 * (-38 - 517) to 2 * (556 + 512) in the worst case; the table covers them
// with room to spare.
constexpr int ClampLow = -768;
constexpr int ClampHigh = 1279;

struct Tables {
    int32_t luma[256];
    int32_t redV[256];
    int32_t greenV[256];
    int32_t greenU[256];
    int32_t blueU[256];
    uint8_t clampStorage[ClampHigh - ClampLow + 1];
    const uint8_t* clamp;  // indexable from ClampLow to ClampHigh

    Tables() : clamp(clampStorage - ClampLow) {
        for (int i = 0; i < 256; ++i) {
            luma[i] = (LumaScale * (i - 16)) >> TermShift;
            redV[i] = (RedFromV * (i - 128)) >> TermShift;
            greenV[i] = (GreenFromV * (i - 128)) >> TermShift;
            greenU[i] = (GreenFromU * (i - 128)) >> TermShift;
            blueU[i] = (BlueFromU * (i - 128)) >> TermShift;
        }
        for (int sum = ClampLow; sum <= ClampHigh; ++sum) {
            clampStorage[sum - ClampLow] = static_cast<uint8_t>(sum < 0 ? 0 : (sum <= 510 ? sum / 2 : 255));
        }
    }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

// Build them while the program starts rather than inside the first frame drawn.
[[maybe_unused]] const Tables& builtAtStart = tables();

// The chroma terms of one U, V sample, shared by the pixels it serves.
struct Chroma {
    int32_t red;
    int32_t green;
    int32_t blue;
};

inline Chroma chromaOf(const Tables& t, uint8_t u, uint8_t v) {
    return {t.redV[v], -t.greenV[v] - t.greenU[u], t.blueU[u]};
}

inline void store(const Tables& t, int32_t luma, const Chroma& c, uint8_t* bgr) {
    bgr[0] = t.clamp[luma + c.blue];
    bgr[1] = t.clamp[luma + c.green];
    bgr[2] = t.clamp[luma + c.red];
}

}  // namespace

void Bt601Converter::convertPixel(uint8_t y, uint8_t u, uint8_t v, uint8_t bgr[3]) {
    const Tables& t = tables();
    store(t, t.luma[y], chromaOf(t, u, v), bgr);
}

void Bt601Converter::convertBottomUp(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride,
                                     int width, int height, uint8_t* out) {
    const Tables& t = tables();
    const ptrdiff_t uvStride = yStride / 2;
    const ptrdiff_t outRowBytes = static_cast<ptrdiff_t>(width) * 3;
    for (int row = 0; row < height; ++row) {
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(row) * yStride;
        const uint8_t* uRow = u + row / 2 * uvStride;
        const uint8_t* vRow = v + row / 2 * uvStride;
        uint8_t* bgr = out + (height - 1 - row) * outRowBytes;
        for (int x = 0; x < width; x += StepPixels, bgr += 3 * StepPixels) {
            const Chroma left = chromaOf(t, uRow[x / 2], vRow[x / 2]);
            const Chroma right = chromaOf(t, uRow[x / 2 + 1], vRow[x / 2 + 1]);
            store(t, t.luma[yRow[x]], left, bgr);
            store(t, t.luma[yRow[x + 1]], left, bgr + 3);
            store(t, t.luma[yRow[x + 2]], right, bgr + 6);
            store(t, t.luma[yRow[x + 3]], right, bgr + 9);
        }
    }
}

}  // namespace vorlan
