// File choice on Qt: a modal open dialog with the filters, remembering the folder of the last
// choice within the process (nothing is written to disk).
#pragma once

#include <QString>

#include "platform/gui/IFilePicker.h"

namespace vorlan {

class QtFilePicker : public IFilePicker {
public:
    std::optional<std::string> openFile(QWidget* owner, const std::string& filter, bool mustExist) override;

private:
    QString _lastFolder;
};

}  // namespace vorlan
