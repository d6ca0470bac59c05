/*
 * Builds the main dialog from a fixed layout, routes each button and each converter message to a
 * handler, and carries one conversion from file choice through start, stop and end. The converter
 * posts through _target, and the message table in the constructor sends each message to its
 * handler on this thread. Two fields hold the run's state: a Stop clears _running at once, but
 * _awaitingRunEnd stays set until the RunEnded message reaches endRun, which clears both. A second
 * run therefore cannot start on a converter whose thread is still ending. The removing notice is
 * opened only by the timer, and only while a deletion is still going.
 */
#include "app/dialog/KavrionDlg.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <cstdio>
#include <filesystem>

#include "app/ConverterMessage.h"
#include "app/DurationText.h"
#include "app/ErrorTable.h"
#include "app/OutputPath.h"
#include "app/dialog/AppIcon.h"
#include "foundation/Exception.h"
#include "foundation/Trace.h"

namespace vorlan {

namespace {

using Kind = DialogTemplate::Kind;

// Only the last path component is shown in the read-only fields; the full path stays in _inputPath
// or _outputPath.
std::string fileName(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

// Both %s in OutputFilterFormat take the same extension; snprintf cuts anything longer than 127
// characters.
std::string outputFilter() {
    char text[128];
    std::snprintf(text, sizeof(text), KavrionDlg::OutputFilterFormat, OutputPath::Extension,
                  OutputPath::Extension);
    return text;
}

// When equivalent cannot decide, for instance because the output does not exist yet, the two
// spellings are normalised and compared, so "/v/out.kvf" and "/v/./out.kvf" still match; an error
// left by that comparison makes the answer false.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error)) return true;
    return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error) &&
           !error;
}

}  // namespace

// The four numbers after each control's text place and size it, and the last field holds its style
// flags. Two static texts start as ZeroDuration, but only IDC_DURATION is updated later.
DialogTemplate KavrionDlg::dialogTemplate() {
    DialogTemplate layout;
    layout.id = IDD;
    layout.width = 251;
    layout.height = 293;
    layout.caption = "Kavrion";
    layout.fontFamily = "Tahoma";
    layout.fontPointSize = 9;
    // Read-only, so the file names can be set only through the pickers.
    const uint32_t edit = DialogTemplate::Border | DialogTemplate::AutoHScroll | DialogTemplate::ReadOnly;
    const uint32_t button = DialogTemplate::TabStop;
    layout.controls = {
        {IDC_INPUT_NAME, Kind::Edit, "", 12, 218, 205, 13, edit},
        {IDC_CHOOSE_INPUT, Kind::PushButton, "...", 221, 217, 16, 15, button},
        {IDC_OUTPUT_NAME, Kind::Edit, "", 12, 248, 205, 13, edit},
        {IDC_CHOOSE_OUTPUT, Kind::PushButton, "...", 221, 247, 16, 15, button},
        {IDC_START, Kind::PushButton, "&Start", 82, 272, 31, 16, button},
        {IDC_EXIT, Kind::PushButton, "E&xit", 142, 272, 31, 16, button},
        {IDC_PROGRESS, Kind::ProgressBar, "", 6, 173, 236, 8, DialogTemplate::Border},
        {DialogTemplate::NoID, Kind::StaticText, ZeroDuration, 7, 183, 41, 10, 0},
        {IDC_DURATION, Kind::StaticText, ZeroDuration, 203, 184, 40, 11, 0},
        {DialogTemplate::NoID, Kind::GroupBox, "Video Data", 7, 193, 236, 74, 0},
        {DialogTemplate::NoID, Kind::StaticText, "Input Video File :", 12, 208, 62, 8, 0},
        {DialogTemplate::NoID, Kind::StaticText, "Output File :", 12, 238, 62, 8, 0},
        {IDC_PREVIEW, Kind::Frame, "", 7, 7, 236, 161,
         DialogTemplate::CentreImage | DialogTemplate::RealSizeImage},
    };
    return layout;
}

// The control factory gives only IDC_PREVIEW a custom widget, a PreviewWindow; previewWindow's
// cast depends on this. The notice gets this dialog as its parent.
KavrionDlg::KavrionDlg(IMessageBox& messageBox, IFilePicker& filePicker, const DrawingContextChooser& chooser)
    : TemplateDialog(dialogTemplate(),
                     [](const DialogTemplate::Control& control, QWidget* parent) -> QWidget* {
                         if (control.id == IDC_PREVIEW) return new PreviewWindow(parent);
                         return nullptr;
                     }),
      _messageBox(messageBox),
      _filePicker(filePicker),
      _chooser(chooser),
      _target(
          [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { dispatch(message, wParam, lParam); }),
      _converter(_target),
      _removing(this),
      _icon(AppIcon::make()) {
    onCommand(IDC_EXIT, [this] { confirmExit(); });
    onCommand(IDC_START, [this] { startOrStop(); });
    onCommand(IDC_CHOOSE_INPUT, [this] { chooseInput(); });
    onCommand(IDC_CHOOSE_OUTPUT, [this] { chooseOutput(); });
    onMessage(ConverterMessage::Preview, [this](uintptr_t, intptr_t) { drawPreview(); });
    onMessage(ConverterMessage::Duration, [this](uintptr_t, intptr_t) { showDuration(); });
    // wParam carries the percentage.
    onMessage(ConverterMessage::Progress, [this](uintptr_t percent, intptr_t) { setProgress(percent); });
    onMessage(ConverterMessage::RunEnded, [this](uintptr_t, intptr_t) { endRun(); });
    onMessage(ConverterMessage::RemovingStarted, [this](uintptr_t, intptr_t) { removingStarted(); });
    onMessage(ConverterMessage::RemovingEnded, [this](uintptr_t, intptr_t) { removingEnded(); });
    // Every listed failure goes to showError, which looks up lParam rather than the message code
    // itself.
    for (uint32_t code : {ConverterMessage::CodecNotFound, ConverterMessage::CodecNotOpened,
                          ConverterMessage::CodecAllocationFailed, ConverterMessage::FileOpenError,
                          ConverterMessage::FileWriteError, ConverterMessage::FileNumberLimit,
                          ConverterMessage::DeviceRemoved, ConverterMessage::StreamInfoNotFound,
                          ConverterMessage::NoVideoStream, ConverterMessage::FrameAllocationFailed,
                          ConverterMessage::FrameSizeError, ConverterMessage::EncodedFrameTooBig,
                          ConverterMessage::FrameRateError}) {
        onMessage(code, [this](uintptr_t, intptr_t lParam) { showError(lParam); });
    }

    // The flag check in the handler keeps the notice closed if the deletion has already ended when
    // the timer fires.
    _removingTimer.setSingleShot(true);
    _removingTimer.setInterval(RemovingNoticeDelayMilliseconds);
    QObject::connect(&_removingTimer, &QTimer::timeout, this, [this] {
        if (_removingInProgress) _removing.open();
    });
}

KavrionDlg::~KavrionDlg() {
    // A dialog that never ran its modal loop to the end still must not leave a converter running.
    if (!isDestroyed()) onDestroy();
    // The drawing context is released here, in the body, before any member or the base dialog is
    // torn down.
    _preview.reset();
}

PreviewWindow* KavrionDlg::previewWindow() const {
    // Valid only because the constructor's factory made this control a PreviewWindow.
    return static_cast<PreviewWindow*>(item(IDC_PREVIEW));
}

bool KavrionDlg::initDialog() {
    setWindowIcon(_icon);
    PreviewWindow* window = previewWindow();
    // A null result means that no kind of drawing context could be made for this window at its
    // client size.
    _preview = _chooser.choose(*window, window->clientSize());
    if (!_preview) {
        _messageBox.show(this, "DirectX and GDI Drawing failed", "Kavrion", IMessageBox::Buttons::Ok,
                         IMessageBox::Icon::Stop);
        return false;
    }
    // Start stays disabled until both file names are filled in; see enableStartWhenReady.
    enableItem(IDC_START, false);
    return true;
}

void KavrionDlg::onClose() {
    // The close button asks the same question as Exit; Cancel keeps the dialog open.
    confirmExit();
}

void KavrionDlg::onDestroy() {
    // The timer is stopped first, so the removing notice cannot open while the converter is being
    // shut down.
    _removingTimer.stop();
    _converter.stop();
    _converter.join();
}

void KavrionDlg::confirmExit() {
    const IMessageBox::Answer answer =
        _messageBox.show(this, "Would you like to exit?", "Kavrion", IMessageBox::Buttons::OkCancel,
                         IMessageBox::Icon::Warning);
    // Cancel changes nothing.
    if (answer == IMessageBox::Answer::Ok) destroyWindow(QDialog::Accepted);
}

void KavrionDlg::startOrStop() {
    // _running is only ever 0 or 1 here. On a start, any failure puts the Start state back. On a
    // stop, _running is cleared at once, but Start stays disabled until endRun.
    if (_running == 0) {
        // A stopped run whose thread has not ended yet: the button is disabled for that time, but
        // nothing else may start a run on the converter either.
        if (_awaitingRunEnd || !confirmOutput()) return;
        setItemText(IDC_START, "S&top");
        enableItem(IDC_CHOOSE_INPUT, false);
        enableItem(IDC_CHOOSE_OUTPUT, false);
        // Shows the Stop label and the disabled pickers before the join, configure and start below
        // hold up this thread.
        repaint();
        // The previous run's end-of-run message was its thread's last act: at most the thread's
        // own return is left to wait for here.
        _converter.join();
        _converter.configure(_inputPath, _outputPath, VideoConverter::OutputWidth,
                             VideoConverter::OutputHeight);
        bool started = false;
        try {
            started = _converter.start();
        } catch (const Exception& e) {
            trace("[KavrionDlg] the conversion thread did not start: %s: %s", e.name(), e.message());
        }
        // The label and the pickers are put back, and both flags stay cleared, so the user may
        // press Start again.
        if (!started) {
            setItemText(IDC_START, "&Start");
            enableItem(IDC_CHOOSE_INPUT, true);
            enableItem(IDC_CHOOSE_OUTPUT, true);
            return;
        }
        // Set only after a successful start, so a failed start never leaves the button in its Stop
        // meaning.
        _running = 1;
        _awaitingRunEnd = true;
        return;
    }
    const IMessageBox::Answer answer =
        _messageBox.show(this, "Would you like to stop this process?", "Warning",
                         IMessageBox::Buttons::OkCancel, IMessageBox::Icon::Warning);
    // The run may have ended while the question was open; its end-of-run message already reset us.
    if (answer != IMessageBox::Answer::Ok || _running == 0) return;
    _converter.stop();
    _running = 0;
    // The converter's thread is still ending; a second run must wait for its end-of-run message.
    enableItem(IDC_START, false);
}

bool KavrionDlg::confirmOutput() {
    if (sameFile(_inputPath, _outputPath)) {
        warn("The output file is the input video.\n\nPlease choose another output file.", "File Error");
        return false;
    }
    // symlink_status also counts a dangling link at the output path as existing, so the user is
    // asked before it is replaced.
    if (!std::filesystem::exists(std::filesystem::symlink_status(_outputPath))) return true;
    const IMessageBox::Answer answer =
        _messageBox.show(this, fileName(_outputPath) + " already exists.\nReplace it?", "Kavrion",
                         IMessageBox::Buttons::YesNo, IMessageBox::Icon::Warning);
    return answer == IMessageBox::Answer::Yes;
}

void KavrionDlg::chooseInput() {
    const std::optional<std::string> chosen = _filePicker.openFile(this, InputFilter, true);
    // A cancelled picker keeps the previous choice.
    if (!chosen) return;
    setItemText(IDC_INPUT_NAME, fileName(*chosen));
    _inputPath = *chosen;
    enableStartWhenReady();
}

void KavrionDlg::chooseOutput() {
    const std::optional<std::string> chosen = _filePicker.openFile(this, outputFilter(), false);
    if (!chosen) return;
    // The field shows the name of the path that fromChoice returns, not the raw choice.
    _outputPath = OutputPath::fromChoice(*chosen);
    setItemText(IDC_OUTPUT_NAME, fileName(_outputPath));
    enableStartWhenReady();
}

void KavrionDlg::enableStartWhenReady() {
    // While a run is going, or still ending, the button is Stop and not ours to change here.
    if (_running != 0 || _awaitingRunEnd) return;
    // The fields are checked, not the paths. endRun clears the fields, so after a run both files
    // must be chosen again even though the old paths remain.
    if (!itemText(IDC_INPUT_NAME).empty() && !itemText(IDC_OUTPUT_NAME).empty()) enableItem(IDC_START, true);
}

void KavrionDlg::drawPreview() {
    if (!_preview) return;
    const QRect target(QPoint(0, 0), previewWindow()->clientSize());
    // A reading that converts to false means there is no picture to show yet, and nothing is
    // drawn.
    const PreviewPicture::Reading picture = _converter.previewPicture().read();
    if (!picture) return;
    _preview->drawYUV(target, picture.width(), picture.height(), picture.y(), picture.u(), picture.v(),
                      picture.yStride(), 0, true);
    // For the DirectDraw context, drawYUV only fills the back buffer; this update copies it to the
    // screen.
    _preview->update(target);
}

void KavrionDlg::showDuration() {
    setItemText(IDC_DURATION,
                DurationText::format(_converter.hours(), _converter.minutes(), _converter.seconds()));
    // Repaints the label at once, so the new time shows without waiting for the next paint.
    item(IDC_DURATION)->repaint();
}

void KavrionDlg::setProgress(uintptr_t percent) {
    // Values above 100 show as 100; for example, 130 is drawn as 100. Being unsigned, the value
    // cannot be negative.
    static_cast<QProgressBar*>(item(IDC_PROGRESS))->setValue(static_cast<int>(percent > 100 ? 100 : percent));
}

void KavrionDlg::endRun() {
    // Resets every run control: duration, progress, both names and the button. Start stays
    // disabled until new files fill both fields.
    _running = 0;
    _awaitingRunEnd = false;
    setItemText(IDC_DURATION, ZeroDuration);
    auto* progress = static_cast<QProgressBar*>(item(IDC_PROGRESS));
    progress->setRange(0, 100);
    progress->setValue(0);
    enableItem(IDC_START, false);
    for (int id : {IDC_INPUT_NAME, IDC_OUTPUT_NAME}) static_cast<QLineEdit*>(item(id))->clear();
    repaint();
    setItemText(IDC_START, "&Start");
    enableItem(IDC_CHOOSE_INPUT, true);
    enableItem(IDC_CHOOSE_OUTPUT, true);
    repaint();
    // The end-of-run message is the converter's last use of its codecs.
    _converter.releaseCodecs();
}

void KavrionDlg::showError(intptr_t code) {
    ErrorTable::Entry entry;
    // Codes that are not in ErrorTable are ignored without a message.
    if (!ErrorTable::find(static_cast<uint32_t>(code), entry)) return;
    warn(entry.text, entry.caption);
}

void KavrionDlg::removingStarted() {
    // Start stays disabled while the deletion runs. The timer decides whether the notice appears
    // at all.
    enableItem(IDC_START, false);
    _removingInProgress = true;
    _removingTimer.start();
}

void KavrionDlg::removingEnded() {
    _removingInProgress = false;
    _removingTimer.stop();
    if (_removing.isVisible()) _removing.done(0);
    // Stop again, unless the user stopped the run meanwhile (then Start waits for the run's end).
    enableItem(IDC_START, _running != 0);
}

void KavrionDlg::warn(const std::string& text, const std::string& caption) {
    _messageBox.show(this, text, caption, IMessageBox::Buttons::Ok, IMessageBox::Icon::Warning);
}

}  // namespace vorlan
