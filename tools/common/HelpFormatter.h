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

private:
    std::vector<std::string> _synopsis;
    std::string _notes;
    std::string _exitStatus;
};

}  // namespace vorlan::tools
