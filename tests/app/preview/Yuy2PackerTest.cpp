#include <gtest/gtest.h>

#include <vector>

#include "app/preview/Yuy2Packer.h"
#include "tests/app/preview/YuvPicture.h"

namespace vorlan {
namespace {

using testing::YuvPicture;

constexpr uint8_t Untouched = 0xEE;

// Y numbers the pixels row by row; U and V number the chroma samples from 100 and 200.
YuvPicture numbered(int width, int height, int yStride) {
    YuvPicture picture(width, height, yStride);
    for (size_t i = 0; i < picture.y.size(); ++i) picture.y[i] = 0x99;  // stride padding
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x)
            picture.y[static_cast<size_t>(row * yStride + x)] = static_cast<uint8_t>(row * width + x);
    }
    for (int row = 0; row < height / 2; ++row) {
        for (int i = 0; i < width / 2; ++i) {
            picture.u[static_cast<size_t>(row * yStride / 2 + i)] = static_cast<uint8_t>(100 + 16 * row + i);
            picture.v[static_cast<size_t>(row * yStride / 2 + i)] = static_cast<uint8_t>(200 + 16 * row + i);
        }
    }
    return picture;
}

TEST(Yuy2PackerTest, PacksSixteenPixelsOfTwoRowsAroundOneChromaRow) {
    YuvPicture picture = numbered(16, 2, 16);
    std::vector<uint8_t> out(64, Untouched);
    ASSERT_TRUE(Yuy2Packer::pack(picture.y.data(), picture.u.data(), picture.v.data(), 16, 16, 2, out.data(),
                                 32, 64));
    const std::vector<uint8_t> expected = {
        0,  100, 1,  200, 2,  101, 3,  201, 4,  102, 5,  202, 6,  103, 7,  203,  // row 0
        8,  104, 9,  204, 10, 105, 11, 205, 12, 106, 13, 206, 14, 107, 15, 207,  //
        16, 100, 17, 200, 18, 101, 19, 201, 20, 102, 21, 202, 22, 103, 23, 203,  // row 1: same U, V
        24, 104, 25, 204, 26, 105, 27, 205, 28, 106, 29, 206, 30, 107, 31, 207,
    };
    EXPECT_EQ(expected, out);
}

TEST(Yuy2PackerTest, FollowsTheStridesAndThePitchAndLeavesThePaddingAlone) {
    // 32 x 4 with a Y stride of 40 (chroma stride 20) into rows 80 bytes apart, 64 of them used.
    YuvPicture picture = numbered(32, 4, 40);
    std::vector<uint8_t> out(4 * 80, Untouched);
    ASSERT_TRUE(Yuy2Packer::pack(picture.y.data(), picture.u.data(), picture.v.data(), 40, 32, 4, out.data(),
                                 80, static_cast<int64_t>(out.size())));
    const struct {
        int offset;
        std::vector<uint8_t> bytes;
    } spots[] = {
        {0, {0, 100, 1, 200}},             // row 0, first pair
        {60, {30, 115, 31, 215}},          // row 0, last pair
        {80 + 60, {62, 115, 63, 215}},     // row 1 repeats row 0's chroma
        {160, {64, 116, 65, 216}},         // row 2 starts the second chroma row
        {240 + 60, {126, 131, 127, 231}},  // row 3, last pair
    };
    for (const auto& spot : spots) {
        EXPECT_EQ(spot.bytes, std::vector<uint8_t>(out.begin() + spot.offset, out.begin() + spot.offset + 4))
            << "offset " << spot.offset;
    }
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(std::vector<uint8_t>(16, Untouched),
                  std::vector<uint8_t>(out.begin() + row * 80 + 64, out.begin() + row * 80 + 80))
            << "row " << row;
    }
}

TEST(Yuy2PackerTest, RefusesWhatItCannotPackWithoutWritingAByte) {
    const struct {
        int width, height, yStride, pitch;
        int64_t outBytes;
        bool packed;
    } cases[] = {
        {16, 2, 16, 32, 64, true},    // the one that fits
        {8, 2, 8, 32, 64, false},     // not a multiple of 16
        {24, 2, 24, 48, 96, false},   //
        {0, 2, 16, 32, 64, false},    //
        {16, 3, 16, 32, 96, false},   // odd height
        {16, 0, 16, 32, 64, false},   //
        {16, 2, 15, 32, 64, false},   // Y stride shorter than a row
        {16, 2, 16, 31, 64, false},   // pitch shorter than a packed row
        {16, 2, 16, 32, 63, false},   // the second row would run past the memory
        {16, 4, 16, 40, 150, false},  //
    };
    for (const auto& c : cases) {
        YuvPicture picture(c.width > 0 ? c.width : 16, c.height > 0 ? c.height : 2,
                           c.yStride >= 16 ? c.yStride : 16);
        std::vector<uint8_t> out(256, Untouched);
        EXPECT_EQ(c.packed, Yuy2Packer::pack(picture.y.data(), picture.u.data(), picture.v.data(), c.yStride,
                                             c.width, c.height, out.data(), c.pitch, c.outBytes))
            << c.width << "x" << c.height << " stride " << c.yStride << " pitch " << c.pitch;
        if (!c.packed) {
            EXPECT_EQ(std::vector<uint8_t>(256, Untouched), out) << c.width << "x" << c.height;
        }
    }
    std::vector<uint8_t> out(64, Untouched);
    YuvPicture picture(16, 2);
    EXPECT_FALSE(
        Yuy2Packer::pack(nullptr, picture.u.data(), picture.v.data(), 16, 16, 2, out.data(), 32, 64));
    EXPECT_FALSE(
        Yuy2Packer::pack(picture.y.data(), picture.u.data(), picture.v.data(), 16, 16, 2, nullptr, 32, 64));
}

}  // namespace
}  // namespace vorlan
