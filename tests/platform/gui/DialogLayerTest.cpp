// The dialog layer: dialog units, filters, templates turned into windows, and the posted messages
// that reach a dialog from another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/gui/DialogUnits.h"
#include "platform/gui/FileFilter.h"
#include "platform/gui/GuiMessageTarget.h"
#include "platform/gui/TemplateDialog.h"

namespace vorlan {
namespace {

TEST(DialogUnitsTest, UnitsBecomePixelsThroughTheFontsAverageWidthAndHeight) {
    // Base units of 6 × 14 pixels, a common 9-point dialog font.
    const DialogUnits units(6, 14);
    struct Case {
        int x, y, width, height;
        QRect pixels;
    };
    // toPixels scales x and width by base width/4 and y and height by base height/8, each rounded
    // half away from zero. So 4 x-units make 6 pixels and 8 y-units make 14. For example, -2×6/4
    // is exactly -3, while -2×14/8 = -3.5 becomes -4.
    const Case cases[] = {
        {0, 0, 0, 0, QRect(0, 0, 0, 0)},
        {4, 8, 4, 8, QRect(6, 14, 6, 14)},
        {251, 293, 251, 293, QRect(377, 513, 377, 513)},  // 376.5 rounds up, 512.75 too
        {7, 7, 236, 161, QRect(11, 12, 354, 282)},        // 10.5 → 11, 12.25 → 12, 281.75 → 282
        {-2, -2, 1, 1, QRect(-3, -4, 2, 2)},              // half away from zero both ways
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pixels, units.toPixels(c.x, c.y, c.width, c.height)) << c.x << "," << c.y;
    }
}

TEST(DialogUnitsTest, AWiderOrTallerFontMakesLargerUnits) {
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(10);
    QFont large = small;
    large.setPixelSize(20);
    // Built from a font, the base height equals that font's metrics height and the base width is
    // at least one pixel.
    const DialogUnits a(small);
    const DialogUnits b(large);
    EXPECT_GE(a.baseX(), 1);
    EXPECT_EQ(QFontMetrics(small).height(), a.baseY());
    EXPECT_GT(b.baseX(), a.baseX());
    EXPECT_GT(b.baseY(), a.baseY());
}

TEST(FileFilterTest, ClassicFiltersBecomeQtNameFilters) {
    struct Case {
        const char* filter;
        QStringList expected;
    };
    const Case cases[] = {
        {"Video (*.avi;*.mp4;*.mov;*.wmv)|*.avi;*.mp4;*.mov;*.wmv|All Files(*.*)|*.*||",
         {"Video (*.avi *.mp4 *.mov *.wmv)", "All Files (*)"}},
        {"Kavrion Format (*.kvf)|*.kvf|All Files(*.*)|*.*||", {"Kavrion Format (*.kvf)", "All Files (*)"}},
        {"Text|*.txt||", {"Text (*.txt)"}},
        {"||", {}},
        {"", {}},
        {"Broken|", {}},  // a description without patterns offers nothing to filter by
    };
    // Each '|'-separated description and pattern pair becomes one name filter. The parenthesised
    // list shows the patterns separated by spaces, '*.*' becomes '*', and the list is added when
    // the description lacks one. The final '||' ends the list, and a description with no patterns
    // yields nothing.
    for (const Case& c : cases) EXPECT_EQ(c.expected, FileFilter::toNameFilters(c.filter)) << c.filter;
}

DialogTemplate sampleTemplate() {
    DialogTemplate layout;
    layout.id = 7;
    layout.width = 100;
    layout.height = 60;
    layout.caption = "Sample";
    layout.fontFamily = "DejaVu Sans";
    layout.fontPointSize = 9;
    using Kind = DialogTemplate::Kind;
    // Each control lists its ID, kind, text, then x, y, width and height in dialog units, then its
    // style flags.
    layout.controls = {
        {11, Kind::Edit, "text", 5, 20, 60, 12, DialogTemplate::Border | DialogTemplate::ReadOnly},
        {12, Kind::PushButton, "&Go", 70, 20, 20, 14, DialogTemplate::TabStop},
        {13, Kind::ProgressBar, "", 5, 5, 90, 8, DialogTemplate::Border},
        {DialogTemplate::NoID, Kind::GroupBox, "Group", 2, 15, 96, 25, 0},
        {14, Kind::StaticText, "label", 5, 45, 40, 8, 0},
    };
    return layout;
}

class RecordingDialog : public TemplateDialog {
public:
    RecordingDialog() : TemplateDialog(sampleTemplate()) {
        // A click on control 12 counts a go, and message 500 records both parameters in the order
        // they arrive.
        onCommand(12, [this] { ++goes; });
        onMessage(500, [this](uintptr_t w, intptr_t l) { received.push_back({w, l}); });
    }
    int goes = 0;
    int closes = 0;
    int destroys = 0;
    bool allowClose = false;
    std::vector<std::pair<uintptr_t, intptr_t>> received;

protected:
    // onClose decides whether a close goes ahead: only with allowClose does it call destroyWindow;
    // otherwise the dialog stays up.
    void onClose() override {
        ++closes;
        if (allowClose) destroyWindow();
    }
    void onDestroy() override { ++destroys; }
};

TEST(TemplateDialogTest, ControlsAreFoundByIDAndPlacedInDialogUnits) {
    RecordingDialog dialog;
    const DialogUnits& units = dialog.units();
    // The template's 100×60 dialog units convert through the same units as the controls, and
    // minimum and maximum size are pinned to the result.
    EXPECT_EQ(QSize(units.toPixelsX(100), units.toPixelsY(60)), dialog.size());
    EXPECT_EQ(dialog.size(), dialog.minimumSize()) << "fixed size";
    EXPECT_EQ(dialog.size(), dialog.maximumSize());
    EXPECT_EQ("Sample", dialog.windowTitle().toStdString());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

    auto* edit = qobject_cast<QLineEdit*>(dialog.item(11));
    ASSERT_NE(nullptr, edit);
    // Each control's object name is its ID as text, so findChild with "11" finds the same edit.
    EXPECT_EQ(edit, dialog.findChild<QLineEdit*>("11"));
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(units.toPixels(5, 20, 60, 12), edit->geometry());
    // Without TabStop a control takes focus only by click; with it, the policy is StrongFocus.
    EXPECT_EQ(Qt::ClickFocus, edit->focusPolicy()) << "not a tab stop";
    EXPECT_EQ(Qt::StrongFocus, dialog.item(12)->focusPolicy());
    auto* bar = qobject_cast<QProgressBar*>(dialog.item(13));
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(0, bar->minimum());
    EXPECT_EQ(100, bar->maximum());
    EXPECT_EQ(nullptr, dialog.item(99));

    EXPECT_EQ("&Go", dialog.itemText(12));
    dialog.setItemText(12, "S&top");
    dialog.setItemText(14, "changed");
    EXPECT_EQ("S&top", dialog.itemText(12));
    EXPECT_EQ("changed", dialog.itemText(14));
    dialog.enableItem(12, false);
    EXPECT_FALSE(dialog.isItemEnabled(12));
    // An unknown ID reports disabled rather than failing.
    EXPECT_FALSE(dialog.isItemEnabled(99));
}

TEST(TemplateDialogTest, AClickOnAButtonInsideAGroupBoxReachesTheButton) {
    RecordingDialog dialog;
    dialog.show();
    QWidget* button = dialog.item(12);
    // childAt returning the button shows the group box, listed after the button in the template,
    // still lies beneath it and does not swallow the click.
    EXPECT_EQ(button, dialog.childAt(button->geometry().center())) << "the group box lies below its controls";
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(1, dialog.goes);
}

TEST(TemplateDialogTest, CloseAsksTheDialogEscDoesNotAndDestroyRunsOnce) {
    {
        RecordingDialog dialog;
        dialog.show();
        dialog.close();
        EXPECT_EQ(1, dialog.closes);
        EXPECT_TRUE(dialog.isVisible()) << "the dialog said no";
        EXPECT_EQ(0, dialog.destroys);
        dialog.allowClose = true;
        dialog.close();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(1, dialog.destroys);
        EXPECT_TRUE(dialog.isDestroyed());
    }
    {
        RecordingDialog dialog;
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // Escape hides the dialog without calling onClose yet still runs onDestroy, and a later
        // destroyWindow does not run onDestroy again.
        EXPECT_EQ(0, dialog.closes) << "Esc cancels without asking";
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(1, dialog.destroys);
        dialog.destroyWindow();
        EXPECT_EQ(1, dialog.destroys);
    }
}

// Processes events until `done` or about ten seconds passed.
template <typename Done>
bool processUntil(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(10);
    // Checks done once more after the loop, so the result reflects the state after the last wait.
    return done();
}

TEST(GuiMessageTargetTest, MessagesFromAnotherThreadArriveInOrderOnTheDialogsThread) {
    RecordingDialog dialog;
    GuiMessageTarget target([&dialog](uint32_t m, uintptr_t w, intptr_t l) { dialog.dispatch(m, w, l); });
    constexpr int Count = 2000;
    std::thread worker([&target] {
        for (int i = 0; i < Count; ++i) target.post(500, static_cast<uintptr_t>(i), -i);
        target.post(501, 0, 0);  // no handler: ignored
    });
    // The main thread is blocked in join and processes no events, so all 2001 posts are queued
    // before any is delivered.
    worker.join();
    // Delivery happens only while processUntil processes events on this thread.
    ASSERT_TRUE(processUntil([&] { return target.pending() == 0; }));
    ASSERT_EQ(static_cast<size_t>(Count), dialog.received.size());
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(static_cast<uintptr_t>(i), dialog.received[i].first);
        EXPECT_EQ(-i, dialog.received[i].second);
    }
}

TEST(GuiMessageTargetTest, AHandlerInANestedLoopStillReceivesTheMessagesBehindIt) {
    // A message box runs its own loop; the messages that arrive meanwhile must not wait for it.
    std::vector<uint32_t> seen;
    QEventLoop* nested = nullptr;
    // Message 1 opens a nested loop. Messages 2 and 3 must still be delivered inside it, and 3
    // quits it, so 100 is recorded only after 3.
    GuiMessageTarget target([&](uint32_t message, uintptr_t, intptr_t) {
        seen.push_back(message);
        if (message == 1) {
            QEventLoop loop;
            nested = &loop;
            loop.exec();
            nested = nullptr;
            seen.push_back(100);  // the "box" closed
        }
        if (message == 3 && nested != nullptr) nested->quit();
    });
    target.post(1, 0, 0);
    target.post(2, 0, 0);
    target.post(3, 0, 0);
    ASSERT_TRUE(processUntil([&] { return seen.size() == 4; }));
    // The order 1, 2, 3, 100 shows the target kept dispatching during the nested loop instead of
    // holding 2 and 3 behind message 1.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 100}), seen);
}

}  // namespace
}  // namespace vorlan
