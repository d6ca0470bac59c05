// The dialog in a real window on an X server (Xvfb in CI): a conversion of a four-colour test
// pattern driven through the dialog, then a grab of the screen where the preview area is. What is
// checked is what a user would see, after the X server composed it, not the widget's own image.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

extern "C" {
#include <libavutil/log.h>
}

#include "app/dialog/KavrionDlg.h"
#include "tests/app/dialog/DialogFakes.h"
#include "tests/support/ConvertedFile.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VideoFixture.h"

namespace vorlan {
namespace {

using testing::ConvertedFile;
using testing::ScriptedFilePicker;
using testing::ScriptedMessageBox;
using testing::TemporaryDirectory;
using testing::VideoFixture;

bool near(const QColor& actual, int red, int green, int blue) {
    constexpr int Tolerance = 40;  // H.264 at 2 Mbit/s and two colour conversions on the way
    return std::abs(actual.red() - red) <= Tolerance && std::abs(actual.green() - green) <= Tolerance &&
           std::abs(actual.blue() - blue) <= Tolerance;
}

TEST(DialogOnScreenTest, ThePreviewOnTheScreenShowsTheConvertedPatternsColours) {
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString()) << "this test needs an X server";
    av_log_set_level(AV_LOG_FATAL);
    TemporaryDirectory directory;
    const std::string input = directory.file("quadrants.mp4");
    // Red and lime over blue and white, each quadrant 160 × 120.
    ASSERT_TRUE(VideoFixture::make(
        input,
        "-f lavfi -i color=c=red:s=160x120:r=25:d=2 -f lavfi -i color=c=lime:s=160x120:r=25:d=2 "
        "-f lavfi -i color=c=blue:s=160x120:r=25:d=2 -f lavfi -i color=c=white:s=160x120:r=25:d=2 "
        "-filter_complex '[0][1]hstack[top];[2][3]hstack[bottom];[top][bottom]vstack' -c:v libx264 -pix_fmt "
        "yuv420p"));

    ScriptedMessageBox boxes;
    ScriptedFilePicker picker;
    const DrawingContextChooser chooser;
    KavrionDlg dialog(boxes, picker, chooser);
    ASSERT_TRUE(dialog.initDialog());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_NE(0u, dialog.winId());

    picker.answers = {input, directory.file("quadrants")};
    dialog.command(KavrionDlg::IDC_CHOOSE_INPUT);
    dialog.command(KavrionDlg::IDC_CHOOSE_OUTPUT);
    dialog.command(KavrionDlg::IDC_START);
    for (int i = 0; i < 6000 && dialog.itemText(KavrionDlg::IDC_START) != "&Start"; ++i) QTest::qWait(10);
    ASSERT_EQ("&Start", dialog.itemText(KavrionDlg::IDC_START));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
    const ConvertedFile file(directory.file("quadrants.kvf"));
    EXPECT_EQ("", file.fault);
    EXPECT_EQ(50u, file.frames.size());
    QTest::qWait(200);  // let the X server take the last repaint

    QWidget* preview = dialog.item(KavrionDlg::IDC_PREVIEW);
    const QPoint origin = preview->mapToGlobal(QPoint(0, 0));
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, origin.x(), origin.y(), preview->width(), preview->height())
                              .toImage();
    ASSERT_EQ(preview->size(), screen.size());
    const int w = screen.width();
    const int h = screen.height();
    struct Point {
        int x, y;
        int red, green, blue;
        const char* name;
    };
    const Point points[] = {
        {w / 4, h / 4, 255, 0, 0, "red"},
        {w * 3 / 4, h / 4, 0, 255, 0, "lime"},
        {w / 4, h * 3 / 4, 0, 0, 255, "blue"},
        {w * 3 / 4, h * 3 / 4, 255, 255, 255, "white"},
    };
    for (const Point& p : points) {
        const QColor seen = screen.pixelColor(p.x, p.y);
        EXPECT_TRUE(near(seen, p.red, p.green, p.blue))
            << p.name << " at " << p.x << "," << p.y << " is " << seen.name().toStdString();
    }
    dialog.destroyWindow();
}

}  // namespace
}  // namespace vorlan
