/*
 * Maps Verbosity levels to their --loglevel names and back. Levels lists every level from least to
 * most; both parse() and choices() walk it, so the accepted names and the help text come from the
 * same order.
 */
#include "tools/common/Verbosity.h"

namespace vorlan::tools {
namespace {

constexpr Verbosity::Level Levels[] = {Verbosity::Level::Quiet, Verbosity::Level::Error,
                                       Verbosity::Level::Warning, Verbosity::Level::Info,
                                       Verbosity::Level::Debug};

}  // namespace

// The match is exact and case-sensitive: "Info" gives nothing.
std::optional<Verbosity::Level> Verbosity::parse(const std::string& name) {
    for (const Level level : Levels) {
        if (name == Verbosity::name(level)) return level;
    }
    return std::nullopt;
}

const char* Verbosity::name(Level level) {
    switch (level) {
        case Level::Quiet:
            return "quiet";
        case Level::Error:
            return "error";
        case Level::Warning:
            return "warning";
        case Level::Info:
            return "info";
        case Level::Debug:
            return "debug";
    }
    // Reached only for a value outside the enum, which is then named "warning".
    return "warning";
}

std::string Verbosity::choices() {
    std::string out;
    for (const Level level : Levels) {
        if (!out.empty()) out += '|';
        out += name(level);
    }
    return out;
}

}  // namespace vorlan::tools
