// How an input picture is shown, and how the output keeps that shape: the quarter turns a player
// applies to the decoded picture (phones store portrait video sideways and say so in a display
// matrix), and the sample aspect ratio that makes a player show the fixed output size with the
// input's display aspect ratio.
#pragma once

#include <cstdint>

namespace vorlan {

class PictureGeometry {
public:
    struct Ratio {
        int num = 1;
        int den = 1;
    };

    // Clockwise quarter turns (0 to 3) that show the picture upright, from a 3 × 3 display matrix
    // as FFmpeg stores it; null, or a turn that is not within a degree of a quarter, is 0.
    static int quarterTurns(const int32_t* displayMatrix);

    // The sample aspect ratio of an output picture of `outputWidth` × `outputHeight` whose display
    // aspect ratio is that of an input of `width` × `height` samples of `sample` shape shown after
    // `turns` quarter turns. An unknown sample shape (0 or negative) is square.
    static Ratio outputSampleAspect(int width, int height, Ratio sample, int turns, int outputWidth,
                                    int outputHeight);

    // Copies a plane of `width` × `height` bytes turned clockwise by `turns` quarters into `to`,
    // which is `height` × `width` for odd turns.
    static void turnPlane(const uint8_t* from, int fromStride, int width, int height, uint8_t* to,
                          int toStride, int turns);
};

}  // namespace vorlan
