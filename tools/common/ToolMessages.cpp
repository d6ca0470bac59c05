#include "tools/common/ToolMessages.h"

#include <cstdio>
#include <utility>

namespace vorlan::tools {

ToolMessages::ToolMessages(std::string program, Verbosity::Level level)
    : _program(std::move(program)), _level(level) {}

void ToolMessages::say(Verbosity::Level level, const std::string& text) const {
    if (!shows(level)) return;
    // What the tool printed on stdout so far comes first when both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", _program.c_str(), text.c_str());
}

}  // namespace vorlan::tools
