// The application: runs the main dialog modally and ends when it is gone. There is no main window
// and no event loop beyond the dialog's own, and nothing is read from or written to any settings
// store, so two copies may run side by side.
#pragma once

#include "app/preview/DrawingContextChooser.h"
#include "platform/gui/IFilePicker.h"
#include "platform/gui/IMessageBox.h"

namespace vorlan {

class KavrionApp {
public:
    // The seams default to the real message boxes, file dialogs and drawing contexts.
    KavrionApp();
    KavrionApp(IMessageBox& messageBox, IFilePicker& filePicker, const DrawingContextChooser& chooser);

    // Runs the dialog until it is destroyed. Needs a QApplication. Always false: the application
    // ends when it returns.
    bool initInstance();
    // The process's exit code.
    int exitInstance() const { return 0; }

private:
    IMessageBox* _messageBox;
    IFilePicker* _filePicker;
    const DrawingContextChooser* _chooser;
};

}  // namespace vorlan
