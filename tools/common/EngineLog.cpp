/*
 * Routes the storage engine's trace lines and log entries to a file descriptor. The constructor
 * installs the object as log handler, and as trace sink only when traceWanted allows it, keeping
 * the ones it replaced. The destructor puts those back, so nested instances must end in reverse
 * order of creation. Both entry points format through prefixed and write through put.
 */
#include "tools/common/EngineLog.h"

#include <cstdlib>

#include "foundation/LogLevel.h"
#include "foundation/Trace.h"

namespace vorlan::tools {
namespace {

// Fatal and Error both count as Error. Any level not listed counts as Debug.
Verbosity::Level levelOf(int32_t engineLevel) {
    switch (engineLevel) {
        case LogLevel::Fatal:
        case LogLevel::Error:
            return Verbosity::Level::Error;
        case LogLevel::Warn:
            return Verbosity::Level::Warning;
        case LogLevel::Info:
            return Verbosity::Level::Info;
        default:
            return Verbosity::Level::Debug;
    }
}

// Trace follows debug verbosity. Below debug it also needs the environment variable, and it never
// shows when quiet.
bool traceWanted(Verbosity::Level level) {
    if (level == Verbosity::Level::Debug) return true;
    return level != Verbosity::Level::Quiet && std::getenv("KAVRION_TRACE") != nullptr;
}

}  // namespace

// Members initialise in declaration order, so the sink and handler calls run after _level and
// _descriptor are set.
EngineLog::EngineLog(Verbosity::Level level, int descriptor)
    : _level(level),
      _descriptor(descriptor),
      _previousSink(setTraceSink(traceWanted(level) ? this : nullptr)),
      _previousHandler(setLogHandler(this)) {}

EngineLog::~EngineLog() {
    setTraceSink(_previousSink);
    setLogHandler(_previousHandler);
}

void EngineLog::write(const char* text) {
    if (text != nullptr && *text != '\0') put(prefixed(text));
}

void EngineLog::log(int32_t level, const char* message, const char* location) {
    // A fatal entry is printed even when the verbosity would hide it, because abort follows and it
    // would otherwise be lost.
    if (Verbosity::shows(_level, levelOf(level)) || level == LogLevel::Fatal) {
        std::string line =
            std::string("[") + LogLevel::name(level) + "] " + (message != nullptr ? message : "");
        if (location != nullptr && *location != '\0') line += std::string(" at ") + location;
        put(prefixed(line));
    }
    if (level == LogLevel::Fatal) std::abort();
}

std::string EngineLog::prefixed(const std::string& text) {
    std::string out;
    size_t start = 0;
    // For example, "a\nb" becomes "vorlan: a\nvorlan: b\n". A trailing newline adds no empty line,
    // and empty text yields an empty string.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        out += Prefix;
        out.append(text, start, stop - start);
        out += '\n';
        start = stop + 1;
    }
    return out;
}

void EngineLog::put(const std::string& text) const {
    // One write call per entry keeps the lines of different threads apart.
    const char* at = text.data();
    size_t remaining = text.size();
    // After a short write the loop resumes where it stopped. An error or a zero-length write drops
    // the rest without reporting it.
    while (remaining > 0) {
        const ssize_t written = ::write(_descriptor, at, remaining);
        if (written <= 0) return;
        at += written;
        remaining -= static_cast<size_t>(written);
    }
}

}  // namespace vorlan::tools
