/*
 * Lays out the removing notice as one line of fixed text in a small template and builds the dialog
 * from it, with no control factory.
 */
#include "app/dialog/RemovingDlg.h"

namespace vorlan {

DialogTemplate RemovingDlg::dialogTemplate() {
    DialogTemplate layout;
    layout.id = IDD;
    layout.width = 119;
    layout.height = 28;
    layout.caption = "Now Removing";
    layout.fontFamily = "MS Shell Dlg";
    layout.fontPointSize = 8;
    layout.controls = {
        {DialogTemplate::NoID, DialogTemplate::Kind::StaticText, "Now removing files.....", 7, 7, 105, 14, 0},
    };
    return layout;
}

RemovingDlg::RemovingDlg(QWidget* parent) : TemplateDialog(dialogTemplate(), nullptr, parent) {}

}  // namespace vorlan
