// --help laid out the way help2man reads it into a man page: the usage lines first ("Usage:" and
// "  or:"), the description, "Options:" with each option's names and value, then the notes and
// the exit status.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vorlan::tools {

class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter(std::vector<std::string> synopsis, std::string notes, std::string exitStatus);

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
    // The option's description, wrapped to fit 80 columns beside the names.
    std::string make_option_desc(const CLI::Option* option) const override;

    // `text` (its line breaks taken as blanks) in lines of at most `width` characters.
    static std::string wrap(const std::string& text, size_t width);

private:
    std::vector<std::string> _synopsis;
    std::string _notes;
    std::string _exitStatus;
};

}  // namespace vorlan::tools
