/*
 * Checks PreviewWindow as a drawing window. Its client area is the widget less a one-pixel frame
 * on each side. present() copies a source rect of an image to a client position and cuts it to the
 * client area, and resizing keeps the old pixels that still fit. grab() shows frame and client
 * together, so client pixel (x,y) appears at (x+1,y+1).
 */
#include <gtest/gtest.h>

#include <QPixmap>

#include "platform/draw/PreviewWindow.h"

namespace vorlan {
namespace {

QImage filled(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(PreviewWindowTest, ClientAreaLiesInsideTheOnePixelFrame) {
    PreviewWindow window;
    window.setGeometry(30, 40, 66, 50);
    // 66×50 less one pixel on each side gives 64×48.
    EXPECT_EQ(QSize(64, 48), window.clientSize());
    EXPECT_EQ(window.mapToGlobal(QPoint(1, 1)), window.clientOrigin());
}

TEST(PreviewWindowTest, PresentedPixelsShowInTheGrabInsideTheBlackFrame) {
    PreviewWindow window;
    window.setGeometry(0, 0, 66, 50);
    ASSERT_TRUE(window.present(filled(10, 10, 0xFFFF0000), QRect(2, 2, 4, 3), QPoint(5, 6)));
    // At (60,44) the 10×10 image would reach column 69 and row 53; only the 4×4 corner inside the
    // 64×48 client lands.
    ASSERT_TRUE(window.present(filled(10, 10, 0xFF00FF00), QRect(0, 0, 10, 10), QPoint(60, 44)));  // cut

    const QImage grab = window.grab().toImage();
    ASSERT_EQ(QSize(66, 50), grab.size());
    const struct {
        int x, y;
        QRgb colour;
    } points[] = {
        {0, 0, 0xFF000000},   {65, 49, 0xFF000000},  // the frame
        {1, 1, 0xFF000000},                          // the background
        {6, 7, 0xFFFF0000},   {9, 9, 0xFFFF0000},   {10, 7, 0xFF000000},  {6, 10, 0xFF000000},
        {61, 45, 0xFF00FF00}, {64, 48, 0xFF00FF00}, {65, 48, 0xFF000000},
    };
    // The 4×3 red source at client (5,6) covers client columns 5–8 and rows 6–8, which are grab
    // columns 6–9 and rows 7–9. (10,7) and (6,10) fall just outside.
    for (const auto& p : points) {
        EXPECT_EQ(p.colour, grab.pixel(p.x, p.y)) << p.x << "," << p.y;
    }
    // clientImage has no frame, so the red pixel sits exactly at its presented client position.
    EXPECT_EQ(0xFFFF0000u, window.clientImage().pixel(5, 6));
}

TEST(PreviewWindowTest, ResizingKeepsWhatStillFits) {
    PreviewWindow window;
    window.setGeometry(0, 0, 12, 12);
    ASSERT_TRUE(window.present(filled(10, 10, 0xFF0000FF), QRect(0, 0, 10, 10), QPoint(0, 0)));
    window.setGeometry(0, 0, 22, 7);
    const QImage client = window.clientImage();
    // 22×7 less the frame is 20×5. The blue block keeps its top-left, so column 9 stays blue and
    // the newly added column 10 is black.
    ASSERT_EQ(QSize(20, 5), client.size());
    EXPECT_EQ(0xFF0000FFu, client.pixel(9, 4));
    EXPECT_EQ(0xFF000000u, client.pixel(10, 4));
}

TEST(PreviewWindowTest, AWindowWithoutClientAreaCannotBeDrawnOn) {
    PreviewWindow window;
    window.setGeometry(0, 0, 2, 2);
    // A 2×2 window is all frame, which leaves a 0×0 client, and present then returns false.
    EXPECT_EQ(QSize(0, 0), window.clientSize());
    EXPECT_FALSE(window.present(filled(1, 1, 0xFFFFFFFF), QRect(0, 0, 1, 1), QPoint(0, 0)));
}

}  // namespace
}  // namespace vorlan
