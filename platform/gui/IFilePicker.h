// Where a dialog asks the user for a file. The real one is a file dialog; tests answer with paths.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace vorlan {

class IFilePicker {
public:
    virtual ~IFilePicker() = default;
    // The chosen file's full path, or nothing when the user cancelled. `filter` is written the
    // classic way (FileFilter). With `mustExist` false a new name may be typed, and an existing
    // file is taken without an overwrite question (the caller asks when it matters).
    virtual std::optional<std::string> openFile(QWidget* owner, const std::string& filter,
                                                bool mustExist) = 0;
};

}  // namespace vorlan
