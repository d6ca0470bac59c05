// The main dialog driven as a user drives it, with its message boxes and file pickers answered
// through seams, on Qt's offscreen platform: its states, the output naming, the confirmations, the
// failure boxes, the end-of-run reset, the removing notice, and whole conversions of small videos
// made by ffmpeg that end in storages which verify.
#include "app/dialog/KavrionDlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>

extern "C" {
#include <libavutil/log.h>
}

#include "app/ConverterMessage.h"
#include "app/ErrorTable.h"
#include "app/dialog/KavrionApp.h"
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
using Answer = IMessageBox::Answer;
using Buttons = IMessageBox::Buttons;
using Icon = IMessageBox::Icon;

// Processes events until `done` or about a minute passed.
template <typename Done>
bool processUntil(Done done) {
    // Polls in 10 ms steps, so 6000 steps give the minute; done() is read once more after the loop
    // so that a condition met during the last wait still counts as success.
    for (int i = 0; i < 6000 && !done(); ++i) QTest::qWait(10);
    return done();
}

// Each test gets a new dialog wired to the scripted boxes and picker and a default drawing-context
// chooser. It is shown before the test body runs. Tests script answers by filling the fakes'
// deques before the command that asks.
class KavrionDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Lowers libav's logging to fatal messages only, so decoding and encoding during whole
        // runs do not flood the test output.
        av_log_set_level(AV_LOG_FATAL);
        _dialog = std::make_unique<KavrionDlg>(_boxes, _picker, _chooser);
        // An ASSERT in SetUp ends the test before its body runs, so no test drives a dialog whose
        // initialisation failed.
        ASSERT_TRUE(_dialog->initDialog());
        _dialog->show();
    }

    void TearDown() override {
        // The null check is needed because a test may reset _dialog itself after destroying the
        // window, as the close-or-Esc test does at the end of each case.
        if (_dialog) _dialog->destroyWindow();
    }

    QProgressBar* progress() const {
        // Relies on the widget behind IDC_PROGRESS being a QProgressBar; the cast is unchecked.
        return static_cast<QProgressBar*>(_dialog->item(KavrionDlg::IDC_PROGRESS));
    }
    void post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
        // Sends the message through the dialog's own message target, the path the converter's
        // messages take, rather than calling a handler directly.
        _dialog->messageTarget().post(message, wParam, lParam);
        QCoreApplication::processEvents();
        // A second pass lets events queued while the first pass ran be delivered too, so the
        // caller can check the dialog as soon as post returns.
        QCoreApplication::processEvents();
    }
    // Both files chosen through the pickers, as the user does.
    void choose(const std::string& input, const std::string& output) {
        // The input picker is asked first and takes the first answer; the output picker takes the
        // second.
        _picker.answers = {input, output};
        _dialog->command(KavrionDlg::IDC_CHOOSE_INPUT);
        _dialog->command(KavrionDlg::IDC_CHOOSE_OUTPUT);
    }
    bool idleAgain() {
        // Both conditions are needed: after a confirmed Stop, isRunning is already false while the
        // button still reads "S&top" until the end-of-run message arrives.
        return processUntil(
            [&] { return !_dialog->isRunning() && _dialog->itemText(KavrionDlg::IDC_START) == "&Start"; });
    }
    // A run of a minute of video that is under way when this returns.
    void startLongRun(const std::string& output) {
        // The file lives in the test's temporary directory, so it is made at most once per test
        // even when a test starts several long runs.
        const std::string input = _directory.file("long.mp4");
        if (!std::filesystem::exists(input)) {
            // Sixty seconds at 25 frames per second is 1500 frames; the stop tests check for fewer
            // than that to prove the run was cut short. A failing ASSERT here only leaves this
            // helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(VideoFixture::make(
                input,
                "-f lavfi -i testsrc=size=320x240:rate=25:duration=60 -c:v libx264 -preset ultrafast"));
        }
        choose(input, output);
        _dialog->command(KavrionDlg::IDC_START);
        ASSERT_TRUE(_dialog->isRunning());
        // Waiting for at least 1 percent ensures the converter is really producing output before a
        // test stops or closes it.
        ASSERT_TRUE(processUntil([&] { return progress()->value() >= 1; })) << "the run is under way";
    }

    TemporaryDirectory _directory;
    ScriptedMessageBox _boxes;
    ScriptedFilePicker _picker;
    DrawingContextChooser _chooser;
    // Declared last, so it is destroyed first, before the boxes, picker and chooser it was given.
    std::unique_ptr<KavrionDlg> _dialog;
};

TEST_F(KavrionDlgTest, OpensIdleWithEveryControlOfTheLayoutAndStartDisabled) {
    KavrionDlg& dialog = *_dialog;
    EXPECT_EQ("Kavrion", dialog.windowTitle().toStdString());
    // The expected size is 251 by 293 dialog units converted to pixels by the dialog's own units,
    // so the check holds at any font metrics.
    EXPECT_EQ(QSize(dialog.units().toPixelsX(251), dialog.units().toPixelsY(293)), dialog.size());
    EXPECT_EQ(dialog.size(), dialog.maximumSize()) << "a fixed size";
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_NE(nullptr, dialog.previewContext());
    // Each control is found by its numeric id used as the object name.
    for (int id : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}) {
        EXPECT_NE(nullptr, dialog.findChild<QWidget*>(QString::number(id))) << id;
    }
    EXPECT_EQ(dialog.units().toPixels(7, 7, 236, 161), dialog.item(KavrionDlg::IDC_PREVIEW)->geometry());
    EXPECT_EQ(dialog.units().toPixels(82, 272, 31, 16), dialog.item(KavrionDlg::IDC_START)->geometry());
    EXPECT_EQ("&Start", dialog.itemText(KavrionDlg::IDC_START));
    EXPECT_EQ("E&xit", dialog.itemText(KavrionDlg::IDC_EXIT));
    EXPECT_EQ("00 : 00 : 00", dialog.itemText(KavrionDlg::IDC_DURATION));
    EXPECT_FALSE(dialog.isItemEnabled(KavrionDlg::IDC_START));
    EXPECT_TRUE(dialog.isItemEnabled(KavrionDlg::IDC_CHOOSE_INPUT));
    EXPECT_TRUE(static_cast<QLineEdit*>(dialog.item(KavrionDlg::IDC_INPUT_NAME))->isReadOnly());
    EXPECT_EQ(0, progress()->value());
    EXPECT_FALSE(dialog.isRunning());

    // The first tab stop is the input picker; Enter presses the button that has the focus.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.item(KavrionDlg::IDC_CHOOSE_INPUT), dialog.focusWidget());
    // The picker has no scripted answers, so this press is a cancelled dialog; only the recorded
    // request matters.
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    ASSERT_EQ(1u, _picker.asked.size());
    EXPECT_TRUE(_picker.asked[0].mustExist) << "the input picker was asked";
}

// Each case chooses an output name through the picker and checks both the shown name and the
// stored path.
TEST_F(KavrionDlgTest, TheOutputGetsTheStorageExtensionUnlessItHasItExactly) {
    struct Case {
        const char* chosen;
        const char* shown;
    };
    // The extension check is case-sensitive: "clip.kvf" is kept as it is, while "clip.KVF" and
    // "clip.avi" both get ".kvf" appended.
    const Case cases[] = {
        {"/videos/clip", "clip.kvf"},
        {"/videos/clip.kvf", "clip.kvf"},
        {"/videos/clip.KVF", "clip.KVF.kvf"},
        {"/videos/clip.avi", "clip.avi.kvf"},
    };
    for (const Case& c : cases) {
        _picker.answers = {std::string(c.chosen)};
        _dialog->command(KavrionDlg::IDC_CHOOSE_OUTPUT);
        EXPECT_EQ(c.shown, _dialog->itemText(KavrionDlg::IDC_OUTPUT_NAME)) << c.chosen;
        // The stored path keeps the chosen folder even though only the file name is shown.
        EXPECT_EQ(std::string("/videos/") + c.shown, _dialog->outputPath()) << c.chosen;
    }
    ASSERT_EQ(4u, _picker.asked.size());
    // Filters use the pipe-separated pairs of description and pattern, ended by a double pipe.
    EXPECT_EQ("Kavrion Format (*.kvf)|*.kvf|All Files(*.*)|*.*||", _picker.asked[0].filter);
    EXPECT_FALSE(_picker.asked[0].mustExist) << "a new name may be typed";
}

TEST_F(KavrionDlgTest, StartIsEnabledOnlyOnceBothFilesAreChosen) {
    // No answers are scripted, so the fake returns nothing and the picker counts as cancelled.
    _dialog->command(KavrionDlg::IDC_CHOOSE_INPUT);  // cancelled
    EXPECT_EQ("", _dialog->itemText(KavrionDlg::IDC_INPUT_NAME));
    _picker.answers = {std::string("/videos/in put.mp4")};
    _dialog->command(KavrionDlg::IDC_CHOOSE_INPUT);
    EXPECT_EQ("in put.mp4", _dialog->itemText(KavrionDlg::IDC_INPUT_NAME)) << "the name without its folder";
    EXPECT_EQ("/videos/in put.mp4", _dialog->inputPath());
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_START));
    _dialog->command(KavrionDlg::IDC_CHOOSE_OUTPUT);  // cancelled
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_START));
    _picker.answers = {std::string("/videos/out")};
    _dialog->command(KavrionDlg::IDC_CHOOSE_OUTPUT);
    EXPECT_TRUE(_dialog->isItemEnabled(KavrionDlg::IDC_START));

    // Four requests, because cancelled pickers are recorded as well as answered ones.
    ASSERT_EQ(4u, _picker.asked.size());
    EXPECT_EQ("Video (*.avi;*.mp4;*.mov;*.wmv)|*.avi;*.mp4;*.mov;*.wmv|All Files(*.*)|*.*||",
              _picker.asked[0].filter);
    EXPECT_TRUE(_picker.asked[0].mustExist);
}

TEST_F(KavrionDlgTest, EveryFailureCodeShowsItsWarningBoxAndOtherCodesShowNothing) {
    // The texts themselves are checked where the table is; here every code must reach its box.
    for (uint32_t code = 3025; code <= 3525; ++code) {
        ErrorTable::Entry entry;
        if (!ErrorTable::find(code, entry)) continue;
        // Cleared per code so that exactly one box is counted for each.
        _boxes.shown.clear();
        post(code, 0, code);
        ASSERT_EQ(1u, _boxes.shown.size()) << code;
        EXPECT_EQ(entry.caption, _boxes.shown[0].caption) << code;
        EXPECT_EQ(entry.text, _boxes.shown[0].text) << code;
        EXPECT_EQ(Icon::Warning, _boxes.shown[0].icon);
        EXPECT_EQ(Buttons::Ok, _boxes.shown[0].buttons);
    }
    _boxes.shown.clear();
    // This code is checked with its literal texts as well, not just against the table.
    post(ConverterMessage::EncodedFrameTooBig, 0, ConverterMessage::EncodedFrameTooBig);
    ASSERT_EQ(1u, _boxes.shown.size());
    EXPECT_EQ("Buffer Range Error", _boxes.shown[0].caption);
    EXPECT_EQ("Codec buffer is out of memory", _boxes.shown[0].text);
    _boxes.shown.clear();
    // Three posts that must each show no box, checked together afterwards.
    post(3000, 0, 3000);
    post(3126, 0, 3624);  // the box follows lParam, and 3624 has none
    post(4000, 0, 3126);  // a message outside the table shows nothing, whatever it carries
    EXPECT_TRUE(_boxes.shown.empty());
}

TEST_F(KavrionDlgTest, TheEndOfARunResetsEverythingAndStartWaitsForNewChoices) {
    // The run's look is set up by hand, without starting a converter, to show that the end-of-run
    // message alone undoes it.
    choose("/videos/a.mp4", "/videos/b");
    _dialog->setItemText(KavrionDlg::IDC_START, "S&top");
    _dialog->enableItem(KavrionDlg::IDC_CHOOSE_INPUT, false);
    _dialog->enableItem(KavrionDlg::IDC_CHOOSE_OUTPUT, false);
    // The progress message carries the percentage in wParam.
    post(ConverterMessage::Progress, 57);
    EXPECT_EQ(57, progress()->value());

    post(ConverterMessage::RunEnded);
    // The reset restores the bar's 0–100 range and empties both names, in addition to the value.
    EXPECT_EQ(0, progress()->value());
    EXPECT_EQ(0, progress()->minimum());
    EXPECT_EQ(100, progress()->maximum());
    EXPECT_EQ("00 : 00 : 00", _dialog->itemText(KavrionDlg::IDC_DURATION));
    EXPECT_EQ("", _dialog->itemText(KavrionDlg::IDC_INPUT_NAME));
    EXPECT_EQ("", _dialog->itemText(KavrionDlg::IDC_OUTPUT_NAME));
    EXPECT_TRUE(static_cast<QLineEdit*>(_dialog->item(KavrionDlg::IDC_OUTPUT_NAME))->isReadOnly());
    EXPECT_EQ("&Start", _dialog->itemText(KavrionDlg::IDC_START));
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_START));
    EXPECT_TRUE(_dialog->isItemEnabled(KavrionDlg::IDC_CHOOSE_INPUT));
    EXPECT_TRUE(_dialog->isItemEnabled(KavrionDlg::IDC_CHOOSE_OUTPUT));

    _picker.answers = {std::string("/videos/c")};
    _dialog->command(KavrionDlg::IDC_CHOOSE_OUTPUT);
    // The reset forgot the input as well, so choosing only an output leaves Start disabled.
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_START)) << "the input must be chosen again too";
}

TEST_F(KavrionDlgTest, ExitAndTheCloseButtonAskFirstAndEscDoesNot) {
    // Cancel to the exit question keeps the dialog open and not destroyed.
    _boxes.answers = {Answer::Cancel};
    _dialog->command(KavrionDlg::IDC_EXIT);
    ASSERT_EQ(1u, _boxes.shown.size());
    EXPECT_EQ("Would you like to exit?", _boxes.shown[0].text);
    EXPECT_EQ("Kavrion", _boxes.shown[0].caption);
    EXPECT_EQ(Buttons::OkCancel, _boxes.shown[0].buttons);
    EXPECT_EQ(Icon::Warning, _boxes.shown[0].icon);
    EXPECT_TRUE(_dialog->isVisible());
    EXPECT_FALSE(_dialog->isDestroyed());

    _boxes.answers = {Answer::Cancel};
    _dialog->close();
    EXPECT_EQ(2u, _boxes.shown.size());
    EXPECT_EQ("Would you like to exit?", _boxes.shown[1].text);
    EXPECT_TRUE(_dialog->isVisible());

    // With no scripted answers left, the fake answers Ok to an OkCancel box, which confirms the
    // exit.
    _dialog->close();  // answered OK
    EXPECT_EQ(3u, _boxes.shown.size());
    EXPECT_TRUE(_dialog->isDestroyed());
    EXPECT_FALSE(_dialog->isVisible());

    // A second dialog on the same fakes, so the box count carries over from the first part.
    KavrionDlg other(_boxes, _picker, _chooser);
    ASSERT_TRUE(other.initDialog());
    other.show();
    QTest::keyClick(&other, Qt::Key_Escape);
    // The count is still three: no question was recorded for Esc.
    EXPECT_EQ(3u, _boxes.shown.size()) << "Esc closes without asking";
    EXPECT_TRUE(other.isDestroyed());
}

TEST_F(KavrionDlgTest, MessagesArrivingWhileABoxIsOpenAreHandledAtOnce) {
    // The exit question stays open while an error and a progress step arrive: the error's box
    // opens over it and the bar moves before the question is answered.
    _boxes.whileOpen = [&] {
        post(ConverterMessage::FileWriteError, 0, ConverterMessage::FileWriteError);
        post(ConverterMessage::Progress, 40);
        EXPECT_EQ(40, progress()->value());
    };
    _boxes.answers = {Answer::Ok, Answer::Cancel};  // the error's box is answered first
    _dialog->command(KavrionDlg::IDC_EXIT);
    ASSERT_EQ(2u, _boxes.shown.size());
    EXPECT_EQ("Would you like to exit?", _boxes.shown[0].text);
    EXPECT_EQ("There is an error on writing file", _boxes.shown[1].text);
    EXPECT_FALSE(_dialog->isDestroyed());
}

TEST(KavrionDlgDrawingTest, WithoutAnyDrawingContextTheUserIsToldAndTheApplicationEnds) {
    ScriptedMessageBox boxes;
    ScriptedFilePicker picker;
    // An empty list of factories, so no drawing context can be made.
    const DrawingContextChooser none(std::vector<DrawingContextChooser::Factory>{});
    {
        KavrionDlg dialog(boxes, picker, none);
        EXPECT_FALSE(dialog.initDialog());
        ASSERT_EQ(1u, boxes.shown.size());
        EXPECT_EQ("DirectX and GDI Drawing failed", boxes.shown[0].text);
        EXPECT_EQ("Kavrion", boxes.shown[0].caption);
        EXPECT_EQ(Icon::Stop, boxes.shown[0].icon);
    }
    // The application does not run the dialog; it ends with exit code 0.
    KavrionApp app(boxes, picker, none);
    // The application's own initialisation shows the same failure box again, making the count two.
    EXPECT_FALSE(app.initInstance());
    EXPECT_EQ(2u, boxes.shown.size());
    EXPECT_EQ(0, app.exitInstance());
}

// ---- whole runs ---------------------------------------------------------------------------------

TEST_F(KavrionDlgTest, AConversionDrivenThroughTheDialogEndsInAStorageThatVerifies) {
    // Two seconds at 25 frames per second gives the 50 frames checked below.
    const std::string input = _directory.file("pattern.mp4");
    ASSERT_TRUE(
        VideoFixture::make(input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264"));
    choose(input, _directory.file("out"));
    const std::string output = _directory.file("out.kvf");
    EXPECT_EQ(output, _dialog->outputPath());

    std::vector<std::string> durations;
    std::vector<int> percents;
    // Every value the bar takes is recorded, because the bar is reset to 0 at the end and its peak
    // would otherwise be lost.
    QObject::connect(progress(), &QProgressBar::valueChanged, [&](int value) { percents.push_back(value); });
    _dialog->command(KavrionDlg::IDC_START);
    EXPECT_TRUE(_dialog->isRunning());
    EXPECT_EQ("S&top", _dialog->itemText(KavrionDlg::IDC_START));
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_CHOOSE_INPUT));
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_CHOOSE_OUTPUT));
    ASSERT_TRUE(processUntil([&] {
        const std::string shown = _dialog->itemText(KavrionDlg::IDC_DURATION);
        // The duration text is sampled on every poll and stored only when it changed, so the list
        // stays short.
        if (durations.empty() || durations.back() != shown) durations.push_back(shown);
        return !_dialog->isRunning();
    }));
    ASSERT_TRUE(idleAgain());
    // gtest builds the failure message only when the expectation fails, so front() is read only
    // when a box was shown.
    EXPECT_TRUE(_boxes.shown.empty()) << _boxes.shown.front().text;
    EXPECT_NE(durations.end(), std::find(durations.begin(), durations.end(), "00 : 00 : 02"))
        << "the input's length";
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(100, *std::max_element(percents.begin(), percents.end()));
    EXPECT_EQ(0, progress()->value()) << "reset at the end";
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_START));

    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    EXPECT_EQ("h264", file.ending);
    EXPECT_EQ(50u, file.frames.size());

    // The preview shows the test pattern's bars: the left and right edges differ and are not black.
    const QImage shown = _dialog->previewWindow()->grab().toImage();
    // Points at one tenth and nine tenths of the width, a third of the way down, fall on different
    // bars of the test pattern.
    const QColor left = shown.pixelColor(shown.width() / 10, shown.height() / 3);
    const QColor right = shown.pixelColor(shown.width() * 9 / 10, shown.height() / 3);
    EXPECT_NE(left, right);
    // A sum of the six channels above 300 rules out both points being black or nearly so.
    EXPECT_GT(left.red() + left.green() + left.blue() + right.red() + right.green() + right.blue(), 300);

    // Again to the same file: the user is asked first, and No leaves the file alone.
    const auto sizeBefore = std::filesystem::file_size(output);
    choose(input, output);
    // The output now exists, so Start asks a YesNo question before overwriting.
    _boxes.answers = {Answer::No};
    _dialog->command(KavrionDlg::IDC_START);
    ASSERT_EQ(1u, _boxes.shown.size());
    EXPECT_EQ("out.kvf already exists.\nReplace it?", _boxes.shown[0].text);
    EXPECT_EQ(Buttons::YesNo, _boxes.shown[0].buttons);
    EXPECT_FALSE(_dialog->isRunning());
    EXPECT_EQ("&Start", _dialog->itemText(KavrionDlg::IDC_START));
    // After No the dialog is back to its ready state with Start still enabled, so the same choices
    // can be started again.
    EXPECT_TRUE(_dialog->isItemEnabled(KavrionDlg::IDC_START));
    EXPECT_EQ(sizeBefore, std::filesystem::file_size(output));

    // No answer is scripted, so the fake answers Yes to the YesNo question and the run starts.
    _dialog->command(KavrionDlg::IDC_START);  // Yes
    EXPECT_TRUE(_dialog->isRunning());
    ASSERT_TRUE(idleAgain());
    // Two boxes: the earlier No and this Yes, since the list was not cleared between them.
    EXPECT_EQ(2u, _boxes.shown.size());
    const ConvertedFile again(output);
    EXPECT_EQ("", again.fault);
    EXPECT_EQ(50u, again.frames.size());
}

TEST_F(KavrionDlgTest, AConfirmedStopEndsTheRunAndNoSecondRunStartsBeforeItsEnd) {
    const std::string output = _directory.file("stopped.kvf");
    ASSERT_NO_FATAL_FAILURE(startLongRun(output));

    // Cancel to the stop question lets the run go on.
    _boxes.answers = {Answer::Cancel};
    _dialog->command(KavrionDlg::IDC_START);
    ASSERT_EQ(1u, _boxes.shown.size());
    EXPECT_EQ("Would you like to stop this process?", _boxes.shown[0].text);
    EXPECT_EQ("Warning", _boxes.shown[0].caption);
    EXPECT_EQ(Buttons::OkCancel, _boxes.shown[0].buttons);
    EXPECT_EQ(Icon::Warning, _boxes.shown[0].icon);
    EXPECT_TRUE(_dialog->isRunning()) << "Cancel goes on";

    // The fake answers Ok by default, confirming the stop.
    _dialog->command(KavrionDlg::IDC_START);  // OK
    EXPECT_FALSE(_dialog->isRunning());
    EXPECT_EQ("S&top", _dialog->itemText(KavrionDlg::IDC_START)) << "until the end-of-run message";
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_START)) << "no second run before the thread ended";
    // Start is disabled, so a real click asks nothing and the count stays at two.
    QTest::mouseClick(_dialog->item(KavrionDlg::IDC_START), Qt::LeftButton);
    EXPECT_EQ(2u, _boxes.shown.size());

    ASSERT_TRUE(idleAgain());
    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    EXPECT_EQ("h264", file.ending);
    EXPECT_GE(file.frames.size(), 1u);
    // The full input has 1500 frames; fewer proves the stop ended the run early while still
    // leaving a valid storage.
    EXPECT_LT(file.frames.size(), 1500u) << "the stop cut the run short";
}

TEST_F(KavrionDlgTest, TheCloseButtonOrEscDuringARunStopsItAndLeavesAValidStorage) {
    struct Case {
        bool esc;
        size_t questions;
    };
    // The close button asks one question; Esc closes without any.
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        _boxes.shown.clear();
        // Replacing the pointer destroys the previous dialog; in the second case it was already
        // reset at the end of the first.
        _dialog = std::make_unique<KavrionDlg>(_boxes, _picker, _chooser);
        ASSERT_TRUE(_dialog->initDialog());
        _dialog->show();
        const std::string output = _directory.file(c.esc ? "esc.kvf" : "closed.kvf");
        ASSERT_NO_FATAL_FAILURE(startLongRun(output));

        if (c.esc) {
            QTest::keyClick(_dialog.get(), Qt::Key_Escape);
        } else {
            // No answers are scripted, so the exit question is answered Ok.
            _dialog->close();  // answered OK
        }
        ASSERT_EQ(c.questions, _boxes.shown.size()) << "only the close button asks";
        EXPECT_TRUE(_dialog->isDestroyed());
        // The dialog object still exists here, so its converter can be checked before the pointer
        // is reset.
        EXPECT_FALSE(_dialog->converter().isRunning()) << "destroying joined the converter";
        // After this _dialog is null, which TearDown's check allows for.
        _dialog.reset();

        const ConvertedFile file(output);
        ASSERT_TRUE(file.opened) << output;
        EXPECT_EQ("", file.fault);
        EXPECT_EQ("h264", file.ending);
        EXPECT_LT(file.frames.size(), 1500u);
    }
}

TEST_F(KavrionDlgTest, ARunThatEndsWhileTheStopQuestionIsOpenLeavesTheDialogReadyForTheNext) {
    const std::string input = _directory.file("short.mp4");
    // One second at 25 frames per second gives the 25 frames checked for the second run.
    ASSERT_TRUE(
        VideoFixture::make(input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx264"));
    choose(input, _directory.file("first.kvf"));
    _dialog->command(KavrionDlg::IDC_START);
    // Set after the first Start so the stop question is the first box to open; it waits inside the
    // question until the run has ended on its own.
    _boxes.whileOpen = [&] { ASSERT_TRUE(processUntil([&] { return !_dialog->isRunning(); })); };
    _dialog->command(KavrionDlg::IDC_START);  // Stop?, answered OK after the run ended
    ASSERT_EQ(1u, _boxes.shown.size());
    EXPECT_EQ("Would you like to stop this process?", _boxes.shown[0].text);
    // The end-of-run reset arrived while the question was open, so the Ok that followed did not
    // leave the dialog in a stopped-but-running state.
    EXPECT_EQ("&Start", _dialog->itemText(KavrionDlg::IDC_START));
    EXPECT_EQ("", _dialog->itemText(KavrionDlg::IDC_INPUT_NAME)) << "the end of the run reset the dialog";

    choose(input, _directory.file("second.kvf"));
    EXPECT_TRUE(_dialog->isItemEnabled(KavrionDlg::IDC_START));
    _dialog->command(KavrionDlg::IDC_START);
    ASSERT_TRUE(idleAgain());
    // Still one box: second.kvf did not exist, so no replace question was asked.
    EXPECT_EQ(1u, _boxes.shown.size());
    const ConvertedFile file(_directory.file("second.kvf"));
    EXPECT_EQ("", file.fault);
    EXPECT_EQ(25u, file.frames.size());
}

TEST_F(KavrionDlgTest, TheRemovingNoticeShowsOnlyWhenTheDeletionTakesLongAndNeverReopensStart) {
    ASSERT_NO_FATAL_FAILURE(startLongRun(_directory.file("removing.kvf")));
    // A short notice delay so the test can show both a deletion that ends in time and one that
    // outlasts it.
    _dialog->setRemovingNoticeDelay(20);

    // The converter's own messages are imitated here, around a run that is really going.
    post(ConverterMessage::RemovingStarted);
    post(ConverterMessage::RemovingEnded);
    // The wait outlasts the delay set above, so a notice still pending would have shown by now.
    QTest::qWait(60);
    EXPECT_FALSE(_dialog->removingNotice().isVisible()) << "a quick deletion shows nothing";
    EXPECT_TRUE(_dialog->isItemEnabled(KavrionDlg::IDC_START)) << "Stop is back";

    post(ConverterMessage::RemovingStarted);
    // Start, which reads Stop during the run, is disabled while a deletion goes on.
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_START));
    ASSERT_TRUE(processUntil([&] { return _dialog->removingNotice().isVisible(); }));
    EXPECT_EQ("Now Removing", _dialog->removingNotice().windowTitle().toStdString());
    EXPECT_TRUE(_dialog->removingNotice().isModal());
    // Neither Esc nor close() hides the modal notice.
    QTest::keyClick(&_dialog->removingNotice(), Qt::Key_Escape);
    _dialog->removingNotice().close();
    EXPECT_TRUE(_dialog->removingNotice().isVisible()) << "only the end of the deletion closes it";
    post(ConverterMessage::RemovingEnded);
    EXPECT_FALSE(_dialog->removingNotice().isVisible());
    EXPECT_TRUE(_dialog->isItemEnabled(KavrionDlg::IDC_START));

    // After a confirmed Stop the end of a deletion must not offer Start before the run has ended.
    _dialog->command(KavrionDlg::IDC_START);  // Stop, answered OK
    EXPECT_FALSE(_dialog->isRunning());
    post(ConverterMessage::RemovingStarted);
    post(ConverterMessage::RemovingEnded);
    // The run is stopped but not yet ended, so the end of a deletion leaves Start disabled.
    EXPECT_FALSE(_dialog->isItemEnabled(KavrionDlg::IDC_START));
    _boxes.shown.clear();
    _dialog->command(KavrionDlg::IDC_START);
    EXPECT_TRUE(_boxes.shown.empty()) << "no run starts, nothing is asked";
    EXPECT_FALSE(_dialog->isRunning());
    // Waits for the stopped run's end-of-run reset before the test finishes.
    ASSERT_TRUE(idleAgain());
}

}  // namespace
}  // namespace vorlan
