/*
 * Asks for a file through a modal QFileDialog and remembers the folder of the last accepted choice
 * for the next call.
 */
#include "platform/gui/QtFilePicker.h"

#include <QFileDialog>
#include <QFileInfo>

#include "platform/gui/FileFilter.h"

namespace vorlan {

std::optional<std::string> QtFilePicker::openFile(QWidget* owner, const std::string& filter, bool mustExist) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // With ExistingFile a name must already exist. AnyFile lets a new name be typed.
    dialog.setFileMode(mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // No overwrite question is shown, because the caller decides whether to ask.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilters(FileFilter::toNameFilters(filter));
    // Before the first accepted choice the dialog opens in its default folder.
    if (!_lastFolder.isEmpty()) dialog.setDirectory(_lastFolder);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // Only the first selected file is used.
    if (files.isEmpty()) return std::nullopt;
    const QFileInfo chosen(files.first());
    _lastFolder = chosen.absolutePath();
    return chosen.absoluteFilePath().toStdString();
}

}  // namespace vorlan
