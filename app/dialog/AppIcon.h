// The application's icon, drawn in code so that the program needs no image files beside it.
#pragma once

#include <QIcon>

namespace vorlan {

class AppIcon {
public:
    static QIcon make();
};

}  // namespace vorlan
