/*
 * Checks, for codes 0 to 11 and for 0xFFFFFFFF, what each PixelFormat lookup returns: bytes per
 * pixel, bit count, four-character code and whether a surface may use the code. Codes 11 and
 * 0xFFFFFFFF answer zero or false on every lookup, as code 0 does.
 */
#include <gtest/gtest.h>

#include "platform/draw/PixelFormat.h"

namespace vorlan {
namespace {

TEST(PixelFormatTest, EachCodeCopiesItsBytesPerPixelAndDescribesItsSurface) {
    const struct {
        uint32_t code;
        int bytesPerPixel;
        int bitCount;
        uint32_t fourCC;
        bool surface;
    } cases[] = {
        {0, 0, 0, 0, false},          {1, 2, 12, 0x32315659, true},  // "YV12"
        {2, 2, 16, 0x32595559, true},                                // "YUY2"
        {3, 2, 0, 0, false},          {4, 2, 16, 0x59565955, true},  // "UYVY"
        {5, 1, 8, 0, false},          {6, 2, 0, 0, false},          {7, 2, 16, 0, true},
        {8, 3, 24, 0, true},          {9, 4, 32, 0, true},          {10, 4, 32, 0, true},
        {11, 0, 0, 0, false},         {0xFFFFFFFF, 0, 0, 0, false},
    };
    // Codes 3 and 6 give two bytes per pixel yet no bit count and no surface, so a nonzero
    // bytesPerPixel does not imply isSurfaceFormat.
    for (const auto& c : cases) {
        EXPECT_EQ(c.bytesPerPixel, PixelFormat::bytesPerPixel(c.code)) << "code " << c.code;
        EXPECT_EQ(c.bitCount, PixelFormat::bitCount(c.code)) << "code " << c.code;
        EXPECT_EQ(c.fourCC, PixelFormat::fourCC(c.code)) << "code " << c.code;
        EXPECT_EQ(c.surface, PixelFormat::isSurfaceFormat(c.code)) << "code " << c.code;
    }
}

}  // namespace
}  // namespace vorlan
