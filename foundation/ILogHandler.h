// The process-wide log. The system logs with a null location at DEBUG and ERROR; a FATAL entry
// ends the process once its line is written.
#pragma once

#include <cstdint>

namespace vorlan {

class ILogHandler {
public:
    virtual ~ILogHandler() = default;
    virtual void log(int32_t level, const char* message, const char* location) = 0;
};

// The installed handler, or the process's DefaultLogHandler when none is installed.
ILogHandler* getLogHandler();
// Installs `handler` (not owned; null restores the default). Returns the previous one.
ILogHandler* setLogHandler(ILogHandler* handler);

}  // namespace vorlan
