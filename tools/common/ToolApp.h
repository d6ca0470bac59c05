// The command line of a Kavrion tool, through CLI11, with the conventions its users know from
// ffmpeg and the GNU tools: -h/--help (usage, description, options, exit status: what help2man
// turns into a man page), --version, --opt=value, combined short flags, -- before names that begin
// with a dash. A usage mistake prints CLI11's message, the usage lines and a hint at --help on
// stderr and ends the program with exit status 2.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/common/ProgressFile.h"
#include "tools/common/Verbosity.h"

namespace vorlan::tools {

class ToolApp {
public:
    static constexpr int ExitUsage = 2;

    // `synopsis`: the usage lines without the program's name; `description`: what the tool does,
    // in a paragraph or two.
    ToolApp(std::string program, std::vector<std::string> synopsis, std::string description);

    CLI::App& cli() { return _app; }
    const std::string& program() const { return _program; }

    // Text after the options in --help (what applies to several options, the environment).
    void setNotes(std::string notes);
    // The exit status list of --help, as (status, meaning) pairs.
    void setExitStatus(const std::vector<std::pair<int, std::string>>& codes);

    // An option taking a byte count with K, M, G (and KiB... KB...) units; see ByteSize.
    CLI::Option* addSize(const std::string& names, uint64_t& bytes, const std::string& description);
    // --loglevel LEVEL into `level`, whose value on entry is the tool's default. `ffmpeg`: the tool
    // runs FFmpeg, whose lines the level filters too.
    CLI::Option* addLogLevel(Verbosity::Level& level, bool ffmpeg = false);
    // A flag (such as -v) that raises `level` to `raised`.
    CLI::Option* addVerboseFlag(const std::string& names, Verbosity::Level& level, Verbosity::Level raised,
                                const std::string& description);
    // --progress FILE|-: ffmpeg-style progress blocks, opened by parse().
    CLI::Option* addProgress();
    // The --progress file: open when one was asked for and could be opened.
    ProgressFile& progressFile() { return *_progressFile; }

    // Parses the command line. Nothing when the tool goes on; otherwise its exit status, after
    // --help or --version (0, on stdout) or a usage mistake (2, on stderr).
    std::optional<int> parse(int argc, char** argv);

    // Reports a usage mistake the tool found itself, as parse() reports CLI11's; returns 2.
    int usageError(const std::string& message) const;
    // The --help text.
    std::string help() const;
    // "<program> <version>", what --version prints.
    std::string versionLine() const;

private:
    std::string _program;
    std::vector<std::string> _synopsis;
    std::string _notes;
    std::string _exitStatus;
    CLI::App _app;
    std::string _progressPath;
    std::unique_ptr<ProgressFile> _progressFile;
};

}  // namespace vorlan::tools
