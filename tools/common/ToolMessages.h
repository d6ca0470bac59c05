// A tool's own messages on stderr, "<program>: " before each, shown as --loglevel allows: at quiet
// a tool says nothing and lets its exit status speak.
#pragma once

#include <string>

#include "tools/common/Verbosity.h"

namespace vorlan::tools {

class ToolMessages {
public:
    ToolMessages(std::string program, Verbosity::Level level);

    void error(const std::string& text) const { say(Verbosity::Level::Error, text); }
    void warning(const std::string& text) const { say(Verbosity::Level::Warning, text); }
    void info(const std::string& text) const { say(Verbosity::Level::Info, text); }
    bool shows(Verbosity::Level level) const { return Verbosity::shows(_level, level); }
    Verbosity::Level level() const { return _level; }

private:
    void say(Verbosity::Level level, const std::string& text) const;

    std::string _program;
    Verbosity::Level _level;
};

}  // namespace vorlan::tools
