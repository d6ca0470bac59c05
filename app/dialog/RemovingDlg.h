// The small notice shown while a previous output file is being deleted. It has no controls to
// answer with: the main dialog opens it and closes it again when the deletion has ended.
#pragma once

#include "platform/gui/TemplateDialog.h"

namespace vorlan {

class RemovingDlg : public TemplateDialog {
public:
    static constexpr int IDD = 130;

    explicit RemovingDlg(QWidget* parent = nullptr);

    static DialogTemplate dialogTemplate();

    // Esc and the close button do nothing: the notice goes when the deletion has ended.
    void reject() override {}

protected:
    void onClose() override {}
};

}  // namespace vorlan
