// How much a tool says on stderr, as --loglevel names it. Each level shows its own messages and
// those of the levels before it; quiet shows none.
#pragma once

#include <optional>
#include <string>

namespace vorlan::tools {

class Verbosity {
public:
    enum class Level { Quiet, Error, Warning, Info, Debug };

    // The level `name` stands for ("quiet", "error", "warning", "info", "debug"), or nothing.
    static std::optional<Level> parse(const std::string& name);
    static const char* name(Level level);
    // "quiet|error|warning|info|debug", for --help.
    static std::string choices();
    // Whether a message of level `message` is shown when the tool's level is `chosen`.
    static bool shows(Level chosen, Level message) { return message != Level::Quiet && message <= chosen; }
};

}  // namespace vorlan::tools
