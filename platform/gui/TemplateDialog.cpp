/*
 * Builds the window from a template. Each control's widget comes from the factory or from
 * makeControl, and its place is converted from dialog units with the template font's bases. Its
 * focus policy follows its TabStop bit, and a control with an ID is registered in _items under
 * that ID and named by it. Clicks on push buttons that have IDs go to command(), and posted
 * messages go to dispatch(); both look up handlers registered by onCommand and onMessage. Close
 * requests pass through closeEvent to onClose, and every ending passes through done(), which runs
 * onDestroy only on its first call.
 */
#include "platform/gui/TemplateDialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <vector>

namespace vorlan {

namespace {

// Both the unit bases and the dialog's own font come from this font, so measured and drawn text
// agree.
QFont templateFont(const DialogTemplate& layout) {
    QFont font(QString::fromStdString(layout.fontFamily));
    font.setPointSize(layout.fontPointSize);
    return font;
}

QWidget* makeControl(const DialogTemplate::Control& control, QWidget* parent) {
    const QString text = QString::fromStdString(control.text);
    switch (control.kind) {
        case DialogTemplate::Kind::Edit: {
            auto* edit = new QLineEdit(text, parent);
            // Only the ReadOnly and Border style bits affect an edit; the other bits are handled
            // by the constructor.
            edit->setReadOnly((control.style & DialogTemplate::ReadOnly) != 0);
            edit->setFrame((control.style & DialogTemplate::Border) != 0);
            return edit;
        }
        case DialogTemplate::Kind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // Enter presses the button that has the focus, as dialog buttons do.
            button->setAutoDefault(true);
            return button;
        }
        case DialogTemplate::Kind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            // Progress is shown as a percentage from 0 to 100, starting empty and without a text.
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
        case DialogTemplate::Kind::StaticText:
            return new QLabel(text, parent);
        case DialogTemplate::Kind::GroupBox:
            return new QGroupBox(text, parent);
        case DialogTemplate::Kind::Frame: {
            auto* frame = new QFrame(parent);
            frame->setFrameShape(QFrame::Box);
            return frame;
        }
    }
    // Reached only for a Kind value outside the enumerators.
    return nullptr;
}

}  // namespace

TemplateDialog::TemplateDialog(const DialogTemplate& layout, ControlFactory factory, QWidget* parent)
    : QDialog(parent), _templateID(layout.id), _units(templateFont(layout)) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromStdString(layout.caption));
    setFont(templateFont(layout));
    // The window size is fixed in pixels of the template font. A width of 200 units with baseX 7
    // gives mulDiv(200, 7, 4) = 350 px.
    setFixedSize(_units.toPixelsX(layout.width), _units.toPixelsY(layout.height));

    std::vector<QWidget*> groups;
    for (const DialogTemplate::Control& control : layout.controls) {
        // The factory is asked first; when it returns null, the default widget for the kind is
        // made.
        QWidget* widget = factory ? factory(control, this) : nullptr;
        if (widget == nullptr) widget = makeControl(control, this);
        widget->setGeometry(_units.toPixels(control.x, control.y, control.width, control.height));
        const bool tabStop = (control.style & DialogTemplate::TabStop) != 0;
        // A control without TabStop is skipped by Tab. An edit can still be focused by clicking,
        // so a read-only edit's text can be selected.
        widget->setFocusPolicy(
            tabStop ? Qt::StrongFocus
                    : (control.kind == DialogTemplate::Kind::Edit ? Qt::ClickFocus : Qt::NoFocus));
        // Controls with NoID are neither named nor reachable through item().
        if (control.id != DialogTemplate::NoID) {
            widget->setObjectName(QString::number(control.id));
            // If an ID appears twice, the later control replaces the earlier one in the map.
            _items[control.id] = widget;
        }
        if (control.kind == DialogTemplate::Kind::PushButton && control.id != DialogTemplate::NoID) {
            const int id = control.id;
            // Using this dialog as the connection's context ties the connection to the dialog's
            // lifetime. The ID is captured by value.
            connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, this,
                    [this, id] { command(id); });
        }
        // Group boxes are lowered only after every control exists, so they end up beneath all
        // their siblings.
        if (control.kind == DialogTemplate::Kind::GroupBox) groups.push_back(widget);
    }
    // A group box only frames the controls drawn over it; it must not take their clicks.
    for (QWidget* group : groups) group->lower();
}

// Returns null for an unknown ID, and every item accessor relies on that.
QWidget* TemplateDialog::item(int id) const {
    const auto found = _items.find(id);
    return found == _items.end() ? nullptr : found->second;
}

void TemplateDialog::setItemText(int id, const std::string& text) {
    QWidget* widget = item(id);
    const QString value = QString::fromStdString(text);
    // The casts are tried in a fixed order, and a null widget fails every cast, so an unknown ID
    // does nothing. A widget of any other type, such as a progress bar, is also left untouched.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(value);
    }
}

// Returns an empty string for an unknown ID or for a widget that has no text.
std::string TemplateDialog::itemText(int id) const {
    QWidget* widget = item(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title().toStdString();
    return {};
}

void TemplateDialog::enableItem(int id, bool enabled) {
    if (QWidget* widget = item(id)) widget->setEnabled(enabled);
}

bool TemplateDialog::isItemEnabled(int id) const {
    const QWidget* widget = item(id);
    return widget != nullptr && widget->isEnabled();
}

// Without a handler registered through onMessage, the message is dropped.
void TemplateDialog::dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const auto found = _messages.find(message);
    if (found != _messages.end()) found->second(wParam, lParam);
}

void TemplateDialog::command(int id) {
    const auto found = _commands.find(id);
    if (found != _commands.end()) found->second();
}

void TemplateDialog::destroyWindow(int result) {
    done(result);
}

// _destroyed makes onDestroy run once, even when done is reached again. QDialog::done still runs
// on every call.
void TemplateDialog::done(int result) {
    if (!_destroyed) {
        _destroyed = true;
        onDestroy();
    }
    QDialog::done(result);
}

// An event is accepted once the dialog is destroyed, or while onClose is running. Otherwise it is
// ignored and the window stays open unless onClose destroys it.
void TemplateDialog::closeEvent(QCloseEvent* event) {
    // The close button asks the dialog; the dialog decides whether the window goes.
    if (_destroyed || _closing) {
        event->accept();
        return;
    }
    // The event is ignored before onClose runs, so a handler that does not destroy the window
    // leaves it open.
    event->ignore();
    // _closing is set only around onClose, so a close request raised from inside the handler is
    // accepted instead of recursing.
    _closing = true;
    onClose();
    _closing = false;
}

}  // namespace vorlan
