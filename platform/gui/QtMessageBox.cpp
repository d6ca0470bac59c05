/*
 * Maps the platform-neutral buttons and icon onto a modal QMessageBox, runs it, and maps Qt's
 * result back to an Answer.
 */
#include "platform/gui/QtMessageBox.h"

#include <QMessageBox>

namespace vorlan {

IMessageBox::Answer QtMessageBox::show(QWidget* owner, const std::string& text, const std::string& caption,
                                       Buttons buttons, Icon icon) {
    // Warning is the default icon. Stop and Question override it.
    QMessageBox::Icon qtIcon = QMessageBox::Warning;
    if (icon == Icon::Stop) qtIcon = QMessageBox::Critical;
    if (icon == Icon::Question) qtIcon = QMessageBox::Question;
    QMessageBox::StandardButtons qtButtons = QMessageBox::Ok;
    if (buttons == Buttons::OkCancel) qtButtons = QMessageBox::Ok | QMessageBox::Cancel;
    if (buttons == Buttons::YesNo) qtButtons = QMessageBox::Yes | QMessageBox::No;

    QMessageBox box(qtIcon, QString::fromStdString(caption), QString::fromStdString(text), qtButtons, owner);
    // Esc and the close button mean the cautious answer.
    if (buttons == Buttons::OkCancel) box.setEscapeButton(QMessageBox::Cancel);
    if (buttons == Buttons::YesNo) {
        box.setEscapeButton(QMessageBox::No);
        // Making No the default button means Enter gives the cautious answer, as Esc does.
        box.setDefaultButton(QMessageBox::No);
    }
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return Answer::Cancel;
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::Ok:
            return Answer::Ok;
        // Any other result counts as Cancel for an OK/Cancel box and as Ok for the other kinds.
        default:
            return buttons == Buttons::OkCancel ? Answer::Cancel : Answer::Ok;
    }
}

}  // namespace vorlan
