// Scripted answers for the dialog's message boxes and file pickers, recording what was asked.
#pragma once

#include <deque>
#include <functional>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/IFilePicker.h"
#include "platform/gui/IMessageBox.h"

namespace vorlan::testing {

class ScriptedMessageBox : public IMessageBox {
public:
    struct Shown {
        std::string text;
        std::string caption;
        Buttons buttons;
        Icon icon;
    };

    // Answers in order; once they run out every box gets its affirmative answer.
    std::deque<Answer> answers;
    std::vector<Shown> shown;
    // Runs while a box is "open", before it is answered: where a test lets messages arrive, as
    // they do under a real box's own event loop.
    std::function<void()> whileOpen;

    Answer show(QWidget*, const std::string& text, const std::string& caption, Buttons buttons,
                Icon icon) override {
        shown.push_back({text, caption, buttons, icon});
        if (whileOpen) {
            std::function<void()> once = std::move(whileOpen);
            whileOpen = nullptr;
            once();
        }
        if (!answers.empty()) {
            const Answer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
    }
};

class ScriptedFilePicker : public IFilePicker {
public:
    struct Asked {
        std::string filter;
        bool mustExist;
    };

    // Paths to answer with in order; nothing (or running out) is a cancelled dialog.
    std::deque<std::optional<std::string>> answers;
    std::vector<Asked> asked;

    std::optional<std::string> openFile(QWidget*, const std::string& filter, bool mustExist) override {
        asked.push_back({filter, mustExist});
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace vorlan::testing
