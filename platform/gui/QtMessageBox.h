// Message boxes on Qt: modal to their owner, with the warning, stop or question icon.
#pragma once

#include "platform/gui/IMessageBox.h"

namespace vorlan {

class QtMessageBox : public IMessageBox {
public:
    Answer show(QWidget* owner, const std::string& text, const std::string& caption, Buttons buttons,
                Icon icon) override;
};

}  // namespace vorlan
