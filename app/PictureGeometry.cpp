/*
 * Geometry helpers that keep the input's upright orientation and display shape: reading quarter
 * turns from FFmpeg's display matrix, deriving a matching output sample aspect ratio, and copying
 * planes turned in quarter steps.
 */
#include "app/PictureGeometry.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vorlan {

namespace {

// H.264 carries a sample aspect ratio as two 16-bit numbers.
constexpr int MaxAspectTerm = 65535;

}  // namespace

int PictureGeometry::quarterTurns(const int32_t* displayMatrix) {
    if (displayMatrix == nullptr) return 0;
    // FFmpeg reports the turn counterclockwise; showing the picture upright undoes it.
    const double counterclockwise = av_display_rotation_get(displayMatrix);
    if (!std::isfinite(counterclockwise)) return 0;
    // Only angles within one degree of a multiple of 90 count, so 45 and 89 both give 0.
    const double quarters = std::round(counterclockwise / 90.0);
    if (std::fabs(counterclockwise - quarters * 90.0) >= 1.0) return 0;
    // Negation turns counterclockwise into clockwise, and the double modulo maps negatives into 0
    // to 3: 90 degrees gives -1, then 3.
    return ((-static_cast<int>(quarters)) % 4 + 4) % 4;
}

PictureGeometry::Ratio PictureGeometry::outputSampleAspect(int width, int height, Ratio sample, int turns,
                                                           int outputWidth, int outputHeight) {
    if (width <= 0 || height <= 0 || outputWidth <= 0 || outputHeight <= 0) return {};
    // An unknown sample shape falls back to Ratio's default of 1/1.
    if (sample.num <= 0 || sample.den <= 0) sample = {};
    // Products of two ints at each step: nothing overflows.
    AVRational shown = av_mul_q(AVRational{width, height}, AVRational{sample.num, sample.den});
    // An odd number of turns swaps width and height, which inverts the shown ratio.
    if (turns % 2 != 0) shown = av_inv_q(shown);
    // Dividing the shown ratio by the output's own ratio gives the sample shape: 1920×1080 with
    // square samples into 720×480 gives 16/9 × 480/720 = 32/27.
    const AVRational exact = av_mul_q(shown, AVRational{outputHeight, outputWidth});
    Ratio aspect;
    // Terms are capped at 65535, approximating the ratio when needed.
    av_reduce(&aspect.num, &aspect.den, exact.num, exact.den, MaxAspectTerm);
    // A zero or negative result falls back to square samples.
    if (aspect.num <= 0 || aspect.den <= 0) return {};
    return aspect;
}

void PictureGeometry::turnPlane(const uint8_t* from, int fromStride, int width, int height, uint8_t* to,
                                int toStride, int turns) {
    // The strides are widened to ptrdiff_t, so row offsets are computed in that wider type.
    const ptrdiff_t in = fromStride;
    const ptrdiff_t out = toStride;
    // Normalised like quarterTurns, so -1 acts as 3.
    switch (((turns % 4) + 4) % 4) {
        case 0:
            for (int y = 0; y < height; ++y) {
                std::copy(from + y * in, from + y * in + width, to + y * out);
            }
            break;
        case 1:  // the top row becomes the right column
            for (int y = 0; y < width; ++y) {
                // Each output row y walks input column y from the bottom row upward.
                for (int x = 0; x < height; ++x) to[y * out + x] = from[(height - 1 - x) * in + y];
            }
            break;
        case 2:
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x)
                    to[y * out + x] = from[(height - 1 - y) * in + (width - 1 - x)];
            }
            break;
        default:  // the top row becomes the left column
            for (int y = 0; y < width; ++y) {
                // Each output row y walks input column width - 1 - y from the top row downward.
                for (int x = 0; x < height; ++x) to[y * out + x] = from[x * in + (width - 1 - y)];
            }
            break;
    }
}

}  // namespace vorlan
