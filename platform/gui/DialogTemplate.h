// A dialog's layout as data: its size in dialog units, caption, font and controls with their IDs,
// kinds, texts, positions and styles. TemplateDialog builds a window from it, so the layout lives in
// one table beside the dialog that uses it rather than in code that places widgets one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlan {

struct DialogTemplate {
    enum class Kind { Edit, PushButton, ProgressBar, StaticText, GroupBox, Frame };

    // Style bits of a control.
    static constexpr uint32_t Border = 1u << 0;
    static constexpr uint32_t AutoHScroll = 1u << 1;
    static constexpr uint32_t ReadOnly = 1u << 2;
    static constexpr uint32_t TabStop = 1u << 3;
    static constexpr uint32_t CentreImage = 1u << 4;
    static constexpr uint32_t RealSizeImage = 1u << 5;

    // A control without an ID of its own.
    static constexpr int NoID = -1;

    struct Control {
        int id;
        Kind kind;
        std::string text;
        int x;
        int y;
        int width;
        int height;
        uint32_t style;
    };

    int id = 0;
    int width = 0;
    int height = 0;
    std::string caption;
    std::string fontFamily;
    int fontPointSize = 8;
    std::vector<Control> controls;
};

}  // namespace vorlan
