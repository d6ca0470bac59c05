/*
 * Adapts CLI11's formatter hooks to lay out help text. make_help starts with the synopsis lines
 * from make_usage and follows with the app description and CLI11's option groups. Those groups
 * take their names, value names and descriptions from the make_option_* overrides here. The notes
 * come next, paragraph by paragraph, and then the exit status. wrap is the single word-wrapping
 * routine for both the notes and the option descriptions.
 */
#include "tools/common/HelpFormatter.h"

#include <sstream>
#include <utility>

namespace vorlan::tools {
namespace {

// Width of the names column. Option descriptions get the remaining LineWidth - OptionColumn = 54
// columns.
constexpr size_t OptionColumn = 26;
constexpr size_t LineWidth = 80;

}  // namespace

HelpFormatter::HelpFormatter(std::vector<std::string> synopsis, std::string notes, std::string exitStatus)
    : _synopsis(std::move(synopsis)), _notes(std::move(notes)), _exitStatus(std::move(exitStatus)) {
    column_width(OptionColumn);
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    std::string out;
    for (size_t i = 0; i < _synopsis.size(); ++i) {
        // "Usage: " and "  or:  " are the same width, so every synopsis lines up. A non-empty
        // `name` replaces the app's own.
        out += (i == 0 ? "Usage: " : "  or:  ") + (name.empty() ? app->get_name() : name) + " " +
               _synopsis[i] + "\n";
    }
    return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
    std::ostringstream out;
    out << make_usage(app, name);
    if (!app->get_description().empty()) out << app->get_description() << "\n";
    out << make_groups(app, mode);
    // Each paragraph of the notes is wrapped on its own.
    for (size_t start = 0; start < _notes.size();) {
        size_t end = _notes.find("\n\n", start);
        if (end == std::string::npos) end = _notes.size();
        out << "\n" << wrap(_notes.substr(start, end - start), LineWidth - 1) << "\n";
        start = end + 2;
    }
    if (!_exitStatus.empty()) out << "\nExit status:\n" << _exitStatus;
    return out.str();
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
    if (positional) return option->get_name(true, false);
    std::string out;
    // Short names come first. With short "v" and long "verbose", the result is "-v, --verbose".
    for (const std::string& name : option->get_snames()) out += (out.empty() ? "-" : ", -") + name;
    // Long-only options line up with the long names of those that have a short one.
    out = out.empty() ? "    " : out + ", ";
    bool first = true;
    for (const std::string& name : option->get_lnames()) {
        out += (first ? "--" : ", --") + name;
        first = false;
    }
    // An option with short names but no long ones loses the trailing ", ".
    if (first && out.size() > 2) out.erase(out.size() - 2);
    return out;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    // Flags take no value (type size 0), so no value name follows their names.
    if (option->get_type_size() == 0) return "";
    return " " + option->get_type_name();
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
    return wrap(option->get_description(), LineWidth - OptionColumn);
}

std::string HelpFormatter::wrap(const std::string& text, size_t width) {
    std::string out;
    size_t lineLength = 0;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // A word longer than `width` still gets a line to itself. Runs of whitespace, newlines
        // included, collapse to single blanks.
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    return out;
}

}  // namespace vorlan::tools
