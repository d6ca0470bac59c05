/*
 * Wraps a CLI11 App with the options and GNU-style error reporting the tools share. The
 * constructor sets the help and version flags and the take-last policy. setNotes() and
 * setExitStatus() store text that parse() hands to HelpFormatter, so they belong before parse().
 * The add* methods bind options to the caller's variables, which must outlive parsing. parse()
 * turns CLI11's help, version and error exceptions into exit statuses, then opens the --progress
 * file.
 */
#include "tools/common/ToolApp.h"

#include <cstdio>

#include "tools/common/ByteSize.h"
#include "tools/common/HelpFormatter.h"

#ifndef KAVRION_VERSION
#error "KAVRION_VERSION is set by the top CMakeLists.txt"
#endif

namespace vorlan::tools {

// _app reads _program after it has been moved in; this works because _program is declared before
// _app.
ToolApp::ToolApp(std::string program, std::vector<std::string> synopsis, std::string description)
    : _program(std::move(program)),
      _synopsis(std::move(synopsis)),
      _app(std::move(description), _program),
      _progressFile(std::make_unique<ProgressFile>()) {
    // As with ffmpeg and the GNU tools, an option given twice takes its last value: a script can
    // append to a command line it was handed.
    _app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    _app.set_help_flag("-h,--help", "show this help and exit");
    // versionLine() relies on _program already being set.
    _app.set_version_flag("--version", versionLine(), "show the program's name and version and exit");
}

void ToolApp::setNotes(std::string notes) {
    _notes = std::move(notes);
}

void ToolApp::setExitStatus(const std::vector<std::pair<int, std::string>>& codes) {
    // Calling this again replaces the earlier list.
    _exitStatus.clear();
    // The meanings line up after the numbers, wrapped to 80 columns like the options.
    constexpr size_t Indent = 7;
    for (const auto& [code, meaning] : codes) {
        char number[16];
        // Two spaces and "%-5d" make the number column 7 wide, matching Indent: status 2 becomes "
        // 2    " followed by the meaning.
        std::snprintf(number, sizeof number, "  %-5d", code);
        // 79 - 7 leaves 72 columns for the meaning, so an indented wrapped line still ends before
        // column 80.
        std::string lines = HelpFormatter::wrap(meaning, 79 - Indent);
        // Puts 7 spaces after each newline, so continuation lines start under the first line's
        // meaning.
        for (size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 1)) {
            lines.insert(at + 1, Indent, ' ');
        }
        _exitStatus += number + lines + "\n";
    }
}

CLI::Option* ToolApp::addSize(const std::string& names, uint64_t& bytes, const std::string& description) {
    CLI::Validator size(
        [](std::string& text) -> std::string {
            std::string error;
            const std::optional<uint64_t> parsed = ByteSize::parse(text, error);
            if (!parsed) return error;
            // The text is rewritten to the plain byte count, so CLI11 stores only digits into
            // `bytes`.
            text = std::to_string(*parsed);
            return "";
        },
        "", "SIZE");
    return _app.add_option(names, bytes, description)->type_name("SIZE")->transform(size);
}

CLI::Option* ToolApp::addLogLevel(Verbosity::Level& level, bool ffmpeg) {
    CLI::Validator known(
        [](std::string& text) -> std::string {
            // An empty string passes the check; any other text becomes CLI11's error message.
            if (Verbosity::parse(text)) return "";
            return text + ": not a level (use " + Verbosity::choices() + ")";
        },
        "", "LEVEL");
    // The callback keeps this pointer, so `level` must outlive parse().
    Verbosity::Level* target = &level;
    return _app
        .add_option_function<std::string>(
            "--loglevel", [target](const std::string& name) { *target = *Verbosity::parse(name); },
            "how much to say on stderr: " + Verbosity::choices() + " (default " + Verbosity::name(level) +
                "); the storage engine's lines begin with \"vorlan: \"" +
                (ffmpeg ? std::string(", FFmpeg's with \"ffmpeg: \"") : std::string()))
        ->type_name("LEVEL")
        ->check(known);
}

CLI::Option* ToolApp::addVerboseFlag(const std::string& names, Verbosity::Level& level,
                                     Verbosity::Level raised, const std::string& description) {
    Verbosity::Level* target = &level;
    // Each use of the flag sets the level to `raised`; it does not step it up.
    return _app.add_flag_callback(
        names, [target, raised]() { *target = raised; }, description);
}

CLI::Option* ToolApp::addProgress() {
    return _app
        .add_option("--progress", _progressPath,
                    "write machine-readable progress to FILE (- for standard output): key=value lines "
                    "in blocks that end in progress=continue, the last one in progress=end")
        ->type_name("FILE");
}

std::optional<int> ToolApp::parse(int argc, char** argv) {
    // The formatter is set here, not in the constructor, so it picks up the notes and exit
    // statuses set in between.
    _app.formatter(std::make_shared<HelpFormatter>(_synopsis, _notes, _exitStatus));
    try {
        _app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(help().c_str(), stdout);
        // Help goes to stdout and ends the tool with status 0.
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        // Every other CLI11 parse error becomes a usage error with status 2.
        return usageError(error.what());
    }
    // An empty path means --progress was not given.
    if (!_progressPath.empty()) {
        // A file that cannot be opened is reported as a usage error, before the tool does any
        // work.
        if (std::optional<std::string> problem = _progressFile->open(_progressPath)) {
            return usageError("--progress: " + _progressPath + ": " + *problem);
        }
    }
    return std::nullopt;
}

int ToolApp::usageError(const std::string& message) const {
    // For program "x" with synopses "A" and "B", this prints "x: message", "Usage: x A", "  or:  x
    // B" and then the hint.
    std::string text = _program + ": " + message + "\n";
    for (size_t i = 0; i < _synopsis.size(); ++i) {
        text += (i == 0 ? "Usage: " : "  or:  ") + _program + " " + _synopsis[i] + "\n";
    }
    text += "Try '" + _program + " --help' for more information.\n";
    std::fputs(text.c_str(), stderr);
    return ExitUsage;
}

std::string ToolApp::help() const {
    return HelpFormatter(_synopsis, _notes, _exitStatus)
        .make_help(&_app, _program, CLI::AppFormatMode::Normal);
}

std::string ToolApp::versionLine() const {
    // KAVRION_VERSION must expand to a string literal, which is joined with " " at compile time.
    return _program + " " KAVRION_VERSION;
}

}  // namespace vorlan::tools
