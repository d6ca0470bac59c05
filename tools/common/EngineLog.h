// The storage engine's diagnostics on a tool's stderr, each line prefixed "vorlan: " so that they
// stand apart from FFmpeg's lines and from the tool's own. The engine's log entries are shown by
// their level; its trace (fine-grained, no level of its own) only at debug, or when KAVRION_TRACE
// is set and the tool is not quiet. While an EngineLog lives it is the process's trace sink and
// log handler; it puts the previous ones back when it goes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "foundation/ILogHandler.h"
#include "foundation/ITraceSink.h"
#include "tools/common/Verbosity.h"

namespace vorlan::tools {

class EngineLog : public ITraceSink, public ILogHandler {
public:
    static constexpr const char* Prefix = "vorlan: ";

    explicit EngineLog(Verbosity::Level level, int descriptor = STDERR_FILENO);
    ~EngineLog() override;
    EngineLog(const EngineLog&) = delete;
    EngineLog& operator=(const EngineLog&) = delete;

    // A trace line.
    void write(const char* text) override;
    // A log entry; a fatal one still ends the process once it is written.
    void log(int32_t level, const char* message, const char* location) override;

    // `text` with the prefix before each of its lines, ending in a newline.
    static std::string prefixed(const std::string& text);

private:
    void put(const std::string& text) const;

    Verbosity::Level _level;
    int _descriptor;
    ITraceSink* _previousSink;
    ILogHandler* _previousHandler;
};

}  // namespace vorlan::tools
