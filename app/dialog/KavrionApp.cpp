#include "app/dialog/KavrionApp.h"

#include "app/dialog/KavrionDlg.h"
#include "platform/gui/QtFilePicker.h"
#include "platform/gui/QtMessageBox.h"

namespace vorlan {

namespace {

QtMessageBox& realMessageBox() {
    static QtMessageBox box;
    return box;
}

QtFilePicker& realFilePicker() {
    static QtFilePicker picker;
    return picker;
}

const DrawingContextChooser& realChooser() {
    static const DrawingContextChooser chooser;
    return chooser;
}

}  // namespace

KavrionApp::KavrionApp() : KavrionApp(realMessageBox(), realFilePicker(), realChooser()) {}

KavrionApp::KavrionApp(IMessageBox& messageBox, IFilePicker& filePicker, const DrawingContextChooser& chooser)
    : _messageBox(&messageBox), _filePicker(&filePicker), _chooser(&chooser) {}

bool KavrionApp::initInstance() {
    KavrionDlg dialog(*_messageBox, *_filePicker, *_chooser);
    // Without any way to draw the preview the user was told so; the application ends quietly.
    if (!dialog.initDialog()) return false;
    dialog.exec();
    return false;
}

}  // namespace vorlan
