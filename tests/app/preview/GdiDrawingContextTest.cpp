/*
 * Tests the GDI drawing context against a fake 16 x 8 window: exact colour conversion for known
 * YUV values, each chroma sample serving a 2 x 2 block, row order, stretching into a target
 * rectangle, rejecting pictures it cannot hold, and tracing an update that cannot draw. Drawing
 * goes into a memory image that starts black and reaches the window only on update, so each test
 * draws, then updates, then counts the window's colours.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/preview/GdiDrawingContext.h"
#include "tests/app/preview/YuvPicture.h"
#include "tests/platform/draw/FakeDrawingWindow.h"
#include "tests/support/CapturingTraceSink.h"

namespace vorlan {
namespace {

using testing::FakeDrawingWindow;
using testing::YuvPicture;

// Pairs a YUV triple with the exact colour the context must produce from it.
struct Colour {
    uint8_t y, u, v;
    uint32_t rgb;  // 0xRRGGBB
};

// Each channel is clamp[(76309 (Y - 16) >> 15) + chroma terms], the chroma terms being
// 104597 (V - 128) >> 15 for red, -(53279 (V - 128) >> 15) - (25675 (U - 128) >> 15) for green and
// 132201 (U - 128) >> 15 for blue; clamp halves 0..510, makes negatives 0 and more than 510 255.
const Colour Known[] = {
    {16, 128, 128, 0x000000},   // sums 0, 0, 0
    {235, 128, 128, 0xFEFEFE},  // 509 each: white is 254, one short of full
    {81, 90, 240, 0xFE0000},    // R 151 + 357 = 508; G 151 - 182 + 30 = -1; B 151 - 154 = -3
    {145, 54, 34, 0x00FF00},    // R 300 - 301 = -1; G 300 + 153 + 58 = 511; B 300 - 299 = 1
    {41, 240, 110, 0x0000FE},   // R 58 - 58 = 0; G 58 + 30 - 87 = 1; B 58 + 451 = 509
    {17, 254, 128, 0x0100FF},   // R 2; G 2 - 98 = -96; B 2 + 508 = 510
    {255, 128, 255, 0xFFAFFF},  // R 556 + 405 = 961; G 556 - 206 = 350; B 556
    {0, 128, 128, 0x000000},    // -38 each
    {128, 128, 128, 0x828282},  // 260 each
};

class GdiDrawingContextTest : public ::testing::Test {
protected:
    // Every test needs a working init on the fake window's full client area.
    void SetUp() override { ASSERT_TRUE(context.init(&window, window.clientSize())); }

    void draw(const YuvPicture& picture, const QRect& target) {
        context.drawYUV(target, picture.width, picture.height, picture.y.data(), picture.u.data(),
                        picture.v.data(), picture.yStride, 0, true);
    }
    int pixelsOf(uint32_t rgb) const {
        int count = 0;
        for (int y = 0; y < window.client.height(); ++y) {
            for (int x = 0; x < window.client.width(); ++x) count += window.rgb(x, y) == rgb ? 1 : 0;
        }
        return count;
    }

    FakeDrawingWindow window{QSize(16, 8)};
    GdiDrawingContext context;
};

TEST_F(GdiDrawingContextTest, ConvertsKnownColoursExactly) {
    for (const Colour& c : Known) {
        // A 4 x 2 picture meets the rule that the width must be a multiple of 4.
        YuvPicture picture(4, 2);
        picture.paint(c.y, c.u, c.v);
        draw(picture, QRect(0, 0, 4, 2));
        context.update(QRect(0, 0, 4, 2));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(c.rgb, window.rgb(x, y))
                    << "Y " << int{c.y} << " U " << int{c.u} << " V " << int{c.v};
            }
        }
    }
}

TEST_F(GdiDrawingContextTest, EachChromaSampleServesATwoByTwoBlockAndTheTopRowStaysOnTop) {
    // An 8 x 4 picture of 2 x 2 blocks, each in its own colour.
    YuvPicture picture(8, 4);
    for (int block = 0; block < 8; ++block) {
        const Colour& c = Known[block];
        // Block b sits at column (b % 4) * 2 and row (b / 4) * 2; block 5, for example, covers (2,
        // 2) to (3, 3).
        picture.paint(QRect(block % 4 * 2, block / 4 * 2, 2, 2), c.y, c.u, c.v);
    }
    draw(picture, QRect(0, 0, 8, 4));
    context.update(QRect(0, 0, 8, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Pixel (x, y) belongs to block y / 2 * 4 + x / 2, so blocks 0 to 3 appearing in rows
            // 0 and 1 shows that the picture is not drawn upside down.
            EXPECT_EQ(Known[y / 2 * 4 + x / 2].rgb, window.rgb(x, y)) << x << "," << y;
        }
    }
}

TEST_F(GdiDrawingContextTest, StretchesThePictureIntoTheTarget) {
    // The grey is overwritten because update copies the whole memory image, black margins
    // included.
    window.client.fill(0x808080);
    YuvPicture picture(8, 4);
    picture.paint(QRect(0, 0, 8, 2), 81, 90, 240);   // red on top
    picture.paint(QRect(0, 2, 8, 2), 41, 240, 110);  // blue below
    // The 8 x 4 picture is stretched into 12 x 6 at (2, 1), so each half becomes 12 x 3 = 36
    // pixels: red in rows 1 to 3 and blue in rows 4 to 6.
    draw(picture, QRect(2, 1, 12, 6));
    context.update(QRect(0, 0, 16, 8));
    EXPECT_EQ(36, pixelsOf(0xFE0000));
    EXPECT_EQ(36, pixelsOf(0x0000FE));
    EXPECT_EQ(0xFE0000u, window.rgb(2, 1));
    EXPECT_EQ(0xFE0000u, window.rgb(13, 3));
    EXPECT_EQ(0x0000FEu, window.rgb(2, 4));
    EXPECT_EQ(0x0000FEu, window.rgb(13, 6));
    EXPECT_EQ(16 * 8 - 72, pixelsOf(0x000000));  // the memory image's black around the target
}

TEST_F(GdiDrawingContextTest, DrawsNothingForPicturesItCannotHold) {
    const struct {
        int width, height, yStride;
    } cases[] = {
        {6, 2, 6},                              // not a multiple of 4
        {724, 2, 724},                          // wider than 720
        {720, 578, 720},                        // taller than 576
        {0, 2, 16},      {8, 0, 8}, {8, 2, 4},  // Y stride shorter than a row
    };
    for (const auto& c : cases) {
        // Zero sizes are allocated as 16 wide or 2 high so the planes exist.
        YuvPicture picture(c.width > 0 ? c.width : 16, c.height > 0 ? c.height : 2,
                           std::max(c.width, c.yStride));
        picture.paint(235, 128, 128);
        context.drawYUV(QRect(0, 0, 16, 8), c.width, c.height, picture.y.data(), picture.u.data(),
                        picture.v.data(), c.yStride, 0, true);
        context.update(QRect(0, 0, 16, 8));
        // A rejected picture leaves the window all black.
        EXPECT_EQ(16 * 8, pixelsOf(0x000000)) << c.width << "x" << c.height << " stride " << c.yStride;
    }

    YuvPicture largest(720, 576);
    largest.paint(235, 128, 128);
    draw(largest, QRect(0, 0, 16, 8));
    context.update(QRect(0, 0, 16, 8));
    // The largest picture is accepted and scaled down, and converts to 0xFEFEFE, one short of full
    // white.
    EXPECT_EQ(16 * 8, pixelsOf(0xFEFEFE));
}

TEST_F(GdiDrawingContextTest, UpdateOnAWindowThatCannotBeDrawnOnIsTracedAndDrawsNothing) {
    // The sink collects traces for the duration of the test; both the message and the method's
    // name must appear in them.
    testing::CapturingTraceSink sink;
    context.fillRect(QRect(0, 0, 16, 8), 0xFFFFFFFF);
    window.drawable = false;
    context.update(QRect(0, 0, 16, 8));
    EXPECT_TRUE(sink.contains("The window cannot be drawn on"));
    EXPECT_TRUE(sink.contains("GdiDrawingContext::update"));
    // The white fill never reaches the window, which stays all black.
    EXPECT_EQ(16 * 8, pixelsOf(0x000000));
}

TEST_F(GdiDrawingContextTest, DrawingOperationsReachTheWindowOnlyThroughUpdate) {
    context.fillRect(QRect(3, 2, 1, 1), 0xFF00FF00);
    context.drawRect(QRect(8, 1, 4, 3), 0xFFFF0000);
    // Neither fillRect nor drawRect presents anything to the window.
    EXPECT_EQ(0, window.presents);
    context.update(QRect(0, 0, 16, 8));
    EXPECT_EQ(1, pixelsOf(0x00FF00));
    EXPECT_EQ(0x00FF00u, window.rgb(3, 2));
    EXPECT_EQ(10, pixelsOf(0xFF0000));
    // The 4 x 3 outline leaves its inner pixels, such as (9, 2), black.
    EXPECT_EQ(0x000000u, window.rgb(9, 2));

    // Clearing the 6 x 1 row at (3, 2) blacks out the green pixel and the outline's left-edge
    // pixel at (8, 2), which leaves 9 of the 10 red pixels.
    context.clear(QRect(3, 2, 6, 1));
    context.update(QRect(0, 0, 16, 8));
    EXPECT_EQ(0, pixelsOf(0x00FF00));
    EXPECT_EQ(9, pixelsOf(0xFF0000));
}

TEST_F(GdiDrawingContextTest, DeviceContextIsTheMemoryImageAndResizeMakesItAgain) {
    // 8 here, against 2 for the DirectDraw contexts.
    EXPECT_EQ(8u, context.format());
    EXPECT_EQ(0, context.reserved());
    DeviceContext* dc = context.getDC();
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ(QSize(16, 8), dc->image().size());
    context.releaseDC(dc);

    FakeDrawingWindow other(QSize(8, 4));
    context.resize(QSize(8, 4), &other);
    // resize makes the memory image again at the new size and switches to the new window.
    EXPECT_EQ(QSize(8, 4), context.getDC()->image().size());
    EXPECT_EQ(&other, context.window());
    YuvPicture picture(8, 4);
    picture.paint(235, 128, 128);
    draw(picture, QRect(0, 0, 8, 4));
    context.update(QRect(0, 0, 8, 4));
    EXPECT_EQ(0xFEFEFEu, other.rgb(7, 3));
    // The old window receives nothing after the resize.
    EXPECT_EQ(0, window.presents);
}

TEST(GdiDrawingContextInitTest, FailsWithoutAWindowOrAnArea) {
    FakeDrawingWindow window(QSize(16, 8));
    const struct {
        IDrawingWindow* window;
        QSize size;
    } cases[] = {{nullptr, QSize(16, 8)}, {&window, QSize(0, 8)}, {&window, QSize(16, -1)}};
    for (const auto& c : cases) {
        GdiDrawingContext context;
        EXPECT_FALSE(context.init(c.window, c.size)) << c.size.width() << "x" << c.size.height();
        context.release();
        // After a failed init and a release there is no device context to hand out.
        EXPECT_EQ(nullptr, context.getDC());
    }
}

}  // namespace
}  // namespace vorlan
