/*
 * Checks DeviceContext drawing onto a QImage. Each test starts from an all-black image made by
 * blackImage and makes one or two DeviceContext calls. It then reads the result back as a '.'/'X'
 * mask, as the bounding box of one colour through inkOf, or as raw pixels. Text tests use a
 * non-antialiased font, so inkOf sees exactly the text and outline colours and no blends.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <string>
#include <vector>

#include "platform/draw/DeviceContext.h"

namespace vorlan {
namespace {

// Format_RGB32 stores every pixel as 0xFFRRGGBB, so readers either mask off the top byte or expect
// it to be 0xFF.
QImage blackImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// The image as rows of '.' (black) and 'X' (anything else).
std::vector<std::string> mask(const QImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            // Masking with 0xFFFFFF ignores the alpha byte, so only an RGB of exactly zero counts
            // as '.'.
            row += (image.pixel(x, y) & 0xFFFFFF) == 0 ? '.' : 'X';
        }
        rows.push_back(row);
    }
    return rows;
}

// Without antialiasing every pixel of the text is exactly its colour.
QFont sharpFont() {
    QFont font("DejaVu Sans", 10);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// The smallest rectangle holding every pixel of `colour` (0xRRGGBB); empty when there is none.
QRect inkOf(const QImage& image, uint32_t colour) {
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == colour) {
                // Uniting a 1×1 rect per match grows ink to the bounding box. A default QRect is
                // null, and uniting a null rect with another gives the other, so the first match
                // sets it.
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

TEST(DeviceContextTest, FillRectOfOnePixelSetsExactlyThatPixelWithoutAlpha) {
    DeviceContext dc(blackImage(5, 5));
    // The 0x40 alpha is dropped: the pixel reads back as 0xFFFF8000, so fillRect writes the colour
    // opaque instead of blending a quarter of it over black.
    dc.fillRect(QRect(2, 3, 1, 1), 0x40FF8000);
    EXPECT_EQ((std::vector<std::string>{".....", ".....", ".....", "..X..", "....."}), mask(dc.image()));
    EXPECT_EQ(0xFFFF8000u, dc.image().pixel(2, 3));
}

TEST(DeviceContextTest, DrawRectOutlinesThroughItsFourCorners) {
    const struct {
        QRect rect;
        std::vector<std::string> mask;
    } cases[] = {
        {QRect(1, 1, 4, 3), {"......", ".XXXX.", ".X..X.", ".XXXX.", "......"}},
        {QRect(2, 2, 1, 1), {"......", "......", "..X...", "......", "......"}},
        {QRect(0, 0, 2, 2), {"XX....", "XX....", "......", "......", "......"}},
        {QRect(4, 3, 3, 3), {"......", "......", "......", "....XX", "....X."}},  // cut at the edges
        {QRect(1, 1, 0, 3), {"......", "......", "......", "......", "......"}},
    };
    // Each case draws on a fresh 6×5 black image, so one outline cannot leak into the next mask.
    // The 3×3 rect at (4,3) would reach column 6 and row 5, so only its top edge and left column
    // stay. The zero-width rect draws nothing.
    for (const auto& c : cases) {
        DeviceContext dc(blackImage(6, 5));
        dc.drawRect(c.rect, 0xFF00FF00);
        EXPECT_EQ(c.mask, mask(dc.image()))
            << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x" << c.rect.height();
    }
}

TEST(DeviceContextTest, BottomUpBitmapIsStretchedRightSideUp) {
    // Two rows of 4 pixels, 12 bytes each: the first row in memory (blue) is the bottom one.
    std::vector<uint8_t> bits;
    // Pixels are three bytes in B, G, R order, so {0xFF,0,0} is blue and {0,0,0xFF} is red; four
    // of them make a 12-byte row.
    for (int x = 0; x < 4; ++x) bits.insert(bits.end(), {0xFF, 0, 0});
    for (int x = 0; x < 4; ++x) bits.insert(bits.end(), {0, 0, 0xFF});

    DeviceContext same(blackImage(4, 2));
    same.stretchBottomUpBgr(QRect(0, 0, 4, 2), bits.data(), 4, 2);
    // The last row in memory is the top one, so the top-left pixel comes out red and the
    // bottom-right blue.
    EXPECT_EQ(0xFFFF0000u, same.image().pixel(0, 0));
    EXPECT_EQ(0xFF0000FFu, same.image().pixel(3, 1));

    DeviceContext doubled(blackImage(6, 6));
    // The 8×4 destination doubles each source pixel both ways. Starting at x=1 on a 6-wide image,
    // only columns 1–5 remain, so each colour fills a 5×2 band: red on rows 1–2 and blue on rows
    // 3–4.
    doubled.stretchBottomUpBgr(QRect(1, 1, 8, 4), bits.data(), 4, 2);  // runs off the right edge
    EXPECT_EQ(QRect(1, 1, 5, 2), inkOf(doubled.image(), 0xFF0000));
    EXPECT_EQ(QRect(1, 3, 5, 2), inkOf(doubled.image(), 0x0000FF));
}

TEST(DeviceContextTest, TextStaysOnOneLineInsideItsRectangleWhereItsAlignmentPutsIt) {
    const QRect rect(10, 10, 60, 20);
    const QFont font = sharpFont();
    DeviceContext left(blackImage(80, 40));
    // An empty Qt::Alignment sets no flags, so this text is placed at the rectangle's top left.
    left.drawText(rect, "W W", 0xFFFFFFFF, font, Qt::Alignment());
    DeviceContext right(blackImage(80, 40));
    right.drawText(rect, "W W", 0xFFFFFFFF, font, Qt::AlignRight | Qt::AlignBottom);

    const QRect leftInk = inkOf(left.image(), 0xFFFFFF);
    const QRect rightInk = inkOf(right.image(), 0xFFFFFF);
    ASSERT_FALSE(leftInk.isEmpty());
    EXPECT_TRUE(rect.contains(leftInk));
    EXPECT_TRUE(rect.contains(rightInk));
    // The 3-pixel slack lets the first or last ink column sit slightly in from the edge instead of
    // exactly on it.
    EXPECT_LT(leftInk.left(), rect.left() + 3);
    EXPECT_GT(rightInk.right(), rect.right() - 3);
    // Bottom alignment pushes the right-aligned text lower than the top-placed left one.
    EXPECT_GT(rightInk.top(), leftInk.top());
}

TEST(DeviceContextTest, OutlinedTextIsRingedByTheOutlineColour) {
    const QRect rect(10, 10, 60, 20);
    DeviceContext dc(blackImage(80, 40));
    dc.drawOutlinedText(rect, "W", 0xFFFFFFFF, 0xFFFF0000, sharpFont(), Qt::AlignCenter);
    const QRect text = inkOf(dc.image(), 0xFFFFFF);
    const QRect outline = inkOf(dc.image(), 0xFF0000);
    ASSERT_FALSE(text.isEmpty());
    // The outline forms a one-pixel ring: its bounding box is the white text's box grown by one
    // pixel on every side.
    EXPECT_EQ(text.adjusted(-1, -1, 1, 1), outline);
}

TEST(DeviceContextTest, ImagesLoseTheirColourKeyAndTakeTheAlpha) {
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, 0xFF123456);  // the key
    image.setPixel(1, 0, 0xFF00FF00);
    DeviceContext dc(blackImage(4, 1));
    dc.fillRect(QRect(0, 0, 4, 1), 0xFFFF0000);
    // The image pixel 0xFF123456 matches the key 0x00123456, so the match ignores the alpha byte.
    // That pixel is skipped and the red fill shows through. At alpha 128 the green pixel blends
    // about half over red.
    dc.drawImage(QRect(0, 0, 2, 1), image, image.rect(), 0x00123456, 255);
    dc.drawImage(QRect(2, 0, 2, 1), image, image.rect(), 0x00123456, 128);
    EXPECT_EQ(0xFFFF0000u, dc.image().pixel(0, 0));
    EXPECT_EQ(0xFF00FF00u, dc.image().pixel(1, 0));
    EXPECT_EQ(0xFFFF0000u, dc.image().pixel(2, 0));
    const QRgb blended = dc.image().pixel(3, 0);  // half green over red
    // About half of 255 red stays (127) and half of 255 green arrives (128), with ±1 allowed for
    // rounding.
    EXPECT_NEAR(127, qRed(blended), 1);
    EXPECT_NEAR(128, qGreen(blended), 1);
}

TEST(DeviceContextTest, BitmapsAreLaidOnBlackThenCopiedOrBlended) {
    QImage bitmap(2, 1, QImage::Format_ARGB32);
    bitmap.setPixel(0, 0, 0x00FFFFFF);  // transparent white
    bitmap.setPixel(1, 0, 0xFF0000FF);
    DeviceContext dc(blackImage(4, 2));
    dc.fillRect(QRect(0, 0, 4, 2), 0xFFFFFFFF);
    // The transparent white pixel is first laid on black, so at full alpha it shows as opaque
    // black and the white fill does not show through. Each source pixel is stretched over two
    // destination columns.
    dc.drawBitmap(QRect(0, 0, 4, 1), bitmap, bitmap.rect(), 255);
    // At alpha 128 the bitmap-over-black result blends half onto the white fill. This rect covers
    // only columns 0–1, so (2,1) stays white.
    dc.drawBitmap(QRect(0, 1, 2, 1), bitmap, bitmap.rect(), 128);
    EXPECT_EQ((std::vector<QRgb>{0xFF000000, 0xFF000000, 0xFF0000FF, 0xFF0000FF}),
              (std::vector<QRgb>{dc.image().pixel(0, 0), dc.image().pixel(1, 0), dc.image().pixel(2, 0),
                                 dc.image().pixel(3, 0)}));
    EXPECT_NEAR(127, qRed(dc.image().pixel(0, 1)), 1);  // half black over white
    EXPECT_NEAR(127, qRed(dc.image().pixel(1, 1)), 1);  // half blue over white
    // Blue stays at 255 because both the bitmap pixel and the white fill have full blue.
    EXPECT_EQ(255, qBlue(dc.image().pixel(1, 1)));
    EXPECT_EQ(0xFFFFFFFFu, dc.image().pixel(2, 1));
}

}  // namespace
}  // namespace vorlan
