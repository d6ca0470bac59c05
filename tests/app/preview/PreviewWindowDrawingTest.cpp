#include <gtest/gtest.h>

#include <QPixmap>

#include "app/preview/DrawingContextChooser.h"
#include "platform/draw/PreviewWindow.h"
#include "tests/app/preview/YuvPicture.h"
#include "tests/platform/draw/ScriptedDisplayDriver.h"

namespace vorlan {
namespace {

using testing::ScriptedDisplayDriver;
using testing::YuvPicture;

struct Quadrant {
    const char* name;
    QRect pixels;  // in the 32 x 16 picture
    uint8_t y, u, v;
    QPoint probe;  // the middle of the quadrant in the 64 x 48 client area
};

const Quadrant Quadrants[] = {
    {"black", QRect(0, 0, 16, 8), 16, 128, 128, QPoint(16, 12)},
    {"white", QRect(16, 0, 16, 8), 235, 128, 128, QPoint(48, 12)},
    {"red", QRect(0, 8, 16, 8), 81, 90, 240, QPoint(16, 36)},
    {"blue", QRect(16, 8, 16, 8), 41, 240, 110, QPoint(48, 36)},
};

// Each kind, as the dialog uses it, draws a 32 x 16 picture stretched over a 64 x 48 preview window,
// and a grab of the window shows the picture's colours within 1 of BT.601 computed in floating point.
TEST(PreviewWindowDrawingTest, EveryKindShowsThePictureOnThePreviewWindow) {
    YuvPicture picture(32, 16);
    for (const Quadrant& q : Quadrants) picture.paint(q.pixels, q.y, q.u, q.v);
    auto clamp = [](double c) { return c < 0 ? 0.0 : (c > 255 ? 255.0 : c); };

    ScriptedDisplayDriver driver;
    const std::vector<DrawingContextChooser::Factory> kinds = DrawingContextChooser::standardKinds(driver);
    const char* const names[] = {"DirectDraw", "Overlay", "GDI"};
    for (size_t kind = 0; kind < kinds.size(); ++kind) {
        PreviewWindow window;
        window.setGeometry(40, 30, 66, 50);
        std::unique_ptr<DrawingContext> context = kinds[kind]();
        ASSERT_TRUE(context->init(&window, window.clientSize())) << names[kind];
        const QRect target(QPoint(0, 0), window.clientSize());
        context->drawYUV(target, picture.width, picture.height, picture.y.data(), picture.u.data(),
                         picture.v.data(), picture.yStride, 0, true);
        context->update(target);

        const QImage grab = window.grab().toImage();
        EXPECT_EQ(0xFF000000u, grab.pixel(0, 0)) << names[kind] << ": the frame";
        for (const Quadrant& q : Quadrants) {
            const QRgb shown = grab.pixel(q.probe + QPoint(1, 1));
            const double c = 1.164 * (q.y - 16);
            EXPECT_NEAR(clamp(c + 1.596 * (q.v - 128)), qRed(shown), 1.0) << names[kind] << " " << q.name;
            EXPECT_NEAR(clamp(c - 0.813 * (q.v - 128) - 0.391 * (q.u - 128)), qGreen(shown), 1.0)
                << names[kind] << " " << q.name;
            EXPECT_NEAR(clamp(c + 2.018 * (q.u - 128)), qBlue(shown), 1.0) << names[kind] << " " << q.name;
        }
    }
}

}  // namespace
}  // namespace vorlan
