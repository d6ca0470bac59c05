// The application's only window: the user picks an input video and an output file, starts and
// stops the conversion, watches the preview, the progress and the input's duration, and reads the
// failures the converter reports.
//
// Every handler runs on the user-interface thread. The converter reaches the dialog only through
// posted messages (GuiMessageTarget), dispatched through the message table set up in the
// constructor; the dialog never waits for the converter except when it is destroyed, which stops
// the run and joins its thread. The message boxes and file pickers are seams, so tests can answer
// them; the drawing-context chooser is one too, so tests can make every kind of preview fail.
#pragma once

#include <QIcon>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "app/VideoConverter.h"
#include "app/dialog/RemovingDlg.h"
#include "app/preview/DrawingContext.h"
#include "app/preview/DrawingContextChooser.h"
#include "platform/draw/PreviewWindow.h"
#include "platform/gui/GuiMessageTarget.h"
#include "platform/gui/IFilePicker.h"
#include "platform/gui/IMessageBox.h"
#include "platform/gui/TemplateDialog.h"

namespace vorlan {

class KavrionDlg : public TemplateDialog {
public:
    static constexpr int IDD = 102;
    static constexpr int IDC_PREVIEW = 1000;
    static constexpr int IDC_PROGRESS = 1001;
    static constexpr int IDC_DURATION = 1002;
    static constexpr int IDC_START = 1003;
    static constexpr int IDC_EXIT = 1004;
    static constexpr int IDC_INPUT_NAME = 1005;
    static constexpr int IDC_OUTPUT_NAME = 1006;
    static constexpr int IDC_CHOOSE_INPUT = 1007;
    static constexpr int IDC_CHOOSE_OUTPUT = 1008;

    static constexpr const char* InputFilter =
        "Video (*.avi;*.mp4;*.mov;*.wmv)|*.avi;*.mp4;*.mov;*.wmv|All Files(*.*)|*.*||";
    static constexpr const char* OutputFilterFormat = "Kavrion Format (*.%s)|*.%s|All Files(*.*)|*.*||";
    static constexpr const char* ZeroDuration = "00 : 00 : 00";
    // A deletion that ends sooner than this shows no notice; one that takes longer shows it
    // until it ends.
    static constexpr int RemovingNoticeDelayMilliseconds = 400;

    KavrionDlg(IMessageBox& messageBox, IFilePicker& filePicker, const DrawingContextChooser& chooser);
    ~KavrionDlg() override;

    static DialogTemplate dialogTemplate();

    // Sets the icon, makes the preview's drawing context and disables Start. False, after telling
    // the user, when no kind of drawing context works; the application then ends.
    bool initDialog();

    bool isRunning() const { return _running != 0; }
    const std::string& inputPath() const { return _inputPath; }
    const std::string& outputPath() const { return _outputPath; }
    // Where the converter posts; tests post through it too.
    IMessageTarget& messageTarget() { return _target; }
    VideoConverter& converter() { return _converter; }
    DrawingContext* previewContext() { return _preview.get(); }
    PreviewWindow* previewWindow() const;
    RemovingDlg& removingNotice() { return _removing; }
    void setRemovingNoticeDelay(int milliseconds) { _removingTimer.setInterval(milliseconds); }

protected:
    void onClose() override;
    void onDestroy() override;

private:
    void confirmExit();
    void startOrStop();
    void chooseInput();
    void chooseOutput();
    void enableStartWhenReady();
    bool confirmOutput();

    void drawPreview();
    void showDuration();
    void setProgress(uintptr_t percent);
    void endRun();
    void showError(intptr_t code);
    void removingStarted();
    void removingEnded();

    void warn(const std::string& text, const std::string& caption);

    IMessageBox& _messageBox;
    IFilePicker& _filePicker;
    const DrawingContextChooser& _chooser;

    std::string _inputPath;
    std::string _outputPath;
    // Declared before the converter: the converter posts to it until its thread has ended.
    GuiMessageTarget _target;
    VideoConverter _converter;
    std::unique_ptr<DrawingContext> _preview;
    int16_t _running = 0;
    // From a successful start until that run's end-of-run message; outlasts _running after a Stop.
    bool _awaitingRunEnd = false;
    RemovingDlg _removing;
    QTimer _removingTimer;
    bool _removingInProgress = false;
    QIcon _icon;
};

}  // namespace vorlan
