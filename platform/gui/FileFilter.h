// File-type filters written the classic way, "Video (*.avi;*.mp4)|*.avi;*.mp4|All Files(*.*)|*.*||"
// (description and patterns in pairs, the list ended by an empty pair), turned into the list a Qt
// file dialog takes. "*.*" becomes "*": on Linux a file need not have an extension to be a file.
#pragma once

#include <QStringList>
#include <string>

namespace vorlan {

class FileFilter {
public:
    static QStringList toNameFilters(const std::string& filter);
};

}  // namespace vorlan
