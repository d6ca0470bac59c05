// Where a dialog asks the user something or tells of a failure. The real one shows a modal box
// (which keeps dispatching posted messages while it is open); tests answer through a fake and
// record what was asked.
#pragma once

#include <string>

class QWidget;

namespace vorlan {

class IMessageBox {
public:
    enum class Buttons { Ok, OkCancel, YesNo };
    enum class Icon { Warning, Stop, Question };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~IMessageBox() = default;
    virtual Answer show(QWidget* owner, const std::string& text, const std::string& caption, Buttons buttons,
                        Icon icon) = 0;
};

}  // namespace vorlan
