// A dialog window built from a DialogTemplate, with what dialog code expects of its platform:
// controls found by ID (each control's object name is its ID), their texts and enabled states, a
// fixed size in dialog units of the template's font, and a message table through which button
// commands, the close request and posted messages reach their handlers.
//
// Lifecycle: close requests (the window's close button) go to onClose, which by default destroys
// the window; Esc cancels without asking. Destroying runs onDestroy exactly once and then ends the
// dialog (its modal loop, when it has one). Everything here runs on the user-interface thread; other
// threads reach the dialog only through a GuiMessageTarget whose dispatcher is dispatch().
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/gui/DialogTemplate.h"
#include "platform/gui/DialogUnits.h"

namespace vorlan {

class TemplateDialog : public QDialog {
public:
    // Makes the widget of a control that the default kinds do not cover; null for the default.
    using ControlFactory = std::function<QWidget*(const DialogTemplate::Control& control, QWidget* parent)>;

    explicit TemplateDialog(const DialogTemplate& layout, ControlFactory factory = nullptr,
                            QWidget* parent = nullptr);

    const DialogUnits& units() const { return _units; }
    int templateID() const { return _templateID; }

    // Null for an ID the template does not have.
    QWidget* item(int id) const;
    void setItemText(int id, const std::string& text);
    std::string itemText(int id) const;
    void enableItem(int id, bool enabled);
    bool isItemEnabled(int id) const;

    // Runs the message table's handler for `message`; a message without one is ignored.
    void dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // What a click on the push button `id` does.
    void command(int id);

    // Ends the dialog: onDestroy, then the modal loop ends with `result`.
    void destroyWindow(int result = QDialog::Rejected);
    bool isDestroyed() const { return _destroyed; }

    void done(int result) override;

protected:
    using MessageHandler = std::function<void(uintptr_t wParam, intptr_t lParam)>;

    void onMessage(uint32_t message, MessageHandler handler) { _messages[message] = std::move(handler); }
    void onCommand(int id, std::function<void()> handler) { _commands[id] = std::move(handler); }

    // The window's close button. By default the window is destroyed.
    virtual void onClose() { destroyWindow(); }
    // Runs once, before the dialog ends by whatever way.
    virtual void onDestroy() {}

    void closeEvent(QCloseEvent* event) override;

private:
    int _templateID;
    DialogUnits _units;
    std::map<int, QWidget*> _items;
    std::map<uint32_t, MessageHandler> _messages;
    std::map<int, std::function<void()>> _commands;
    bool _destroyed = false;
    bool _closing = false;
};

}  // namespace vorlan
