// The turn that shows an input upright, the sample aspect ratio that keeps its shape at the
// output size, and the turning of one plane of samples.
#include "app/PictureGeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/display.h>
}

namespace vorlan {
namespace {

TEST(PictureGeometryTest, QuarterTurnsComeFromTheDisplayMatrixAndOnlyWholeQuartersCount) {
    struct Case {
        double clockwise;  // the turn the matrix asks a player for
        int turns;
    } cases[] = {
        {0, 0}, {90, 1}, {180, 2}, {-180, 2}, {270, 3}, {-90, 3}, {89.5, 1}, {0.5, 0}, {45, 0}, {100, 0},
    };
    for (const Case& c : cases) {
        int32_t matrix[9];
        av_display_rotation_set(matrix, c.clockwise);
        EXPECT_EQ(c.turns, PictureGeometry::quarterTurns(matrix)) << c.clockwise << " degrees";
    }
    EXPECT_EQ(0, PictureGeometry::quarterTurns(nullptr));
    const int32_t singular[9] = {};
    EXPECT_EQ(0, PictureGeometry::quarterTurns(singular));
}

TEST(PictureGeometryTest, TheOutputSampleAspectKeepsTheInputsDisplayAspect) {
    struct Case {
        int width, height;
        PictureGeometry::Ratio sample;
        int turns;
        int num, den;  // of the 704 × 480 output
    } cases[] = {
        {640, 360, {1, 1}, 0, 40, 33},                             // 16:9: 704 × 40 : 480 × 33
        {1920, 1080, {1, 1}, 2, 40, 33},                           // upside down is still 16:9
        {720, 576, {64, 45}, 0, 40, 33},                           // anamorphic 16:9
        {320, 240, {1, 1}, 0, 10, 11},                             // 4:3
        {720, 480, {8, 9}, 0, 10, 11},                             // 4:3 with narrow samples
        {240, 320, {1, 1}, 1, 10, 11},                             // stored portrait, shown 4:3
        {360, 640, {1, 1}, 3, 40, 33},                             // stored portrait, shown 16:9
        {640, 360, {1, 1}, 1, 135, 352},                           // stored 16:9, shown portrait 9:16
        {704, 480, {1, 1}, 0, 1, 1},                               // already the output's shape
        {640, 360, {0, 1}, 0, 40, 33},                             // an unknown sample shape is square
        {640, 360, {1, 0}, 0, 40, 33},   {0, 0, {1, 1}, 0, 1, 1},  // no size: square samples
    };
    for (const Case& c : cases) {
        const PictureGeometry::Ratio aspect =
            PictureGeometry::outputSampleAspect(c.width, c.height, c.sample, c.turns, 704, 480);
        EXPECT_EQ(c.num, aspect.num) << c.width << "x" << c.height << " turned " << c.turns;
        EXPECT_EQ(c.den, aspect.den) << c.width << "x" << c.height << " turned " << c.turns;
    }
}

TEST(PictureGeometryTest, APlaneTurnsClockwiseByQuartersWithinItsStrides) {
    // 3 × 2 samples in rows of 4 bytes; the output rows are 5 bytes, whose padding stays 0.
    const std::vector<uint8_t> plane = {1, 2, 3, 99, 4, 5, 6, 99};
    struct Case {
        int turns;
        int width, height;  // of the result
        std::vector<uint8_t> samples;
    } cases[] = {
        {0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {1, 2, 3, {4, 1, 5, 2, 6, 3}},  // the top row becomes the right column
        {2, 3, 2, {6, 5, 4, 3, 2, 1}},
        {3, 2, 3, {3, 6, 2, 5, 1, 4}},  // the top row becomes the left column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turns);
        std::vector<uint8_t> turned(5 * 3, 0);
        PictureGeometry::turnPlane(plane.data(), 4, 3, 2, turned.data(), 5, c.turns);
        std::vector<uint8_t> samples;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const uint8_t value = turned[static_cast<size_t>(y * 5 + x)];
                if (y < c.height && x < c.width) {
                    samples.push_back(value);
                } else {
                    EXPECT_EQ(0, value) << "outside the turned plane at " << x << "," << y;
                }
            }
        }
        EXPECT_EQ(c.samples, samples);
    }
}

}  // namespace
}  // namespace vorlan
