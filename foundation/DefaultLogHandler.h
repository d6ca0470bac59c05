// Writes "[LEVEL] Log in thread "name"(ID=n): message\tat location" to the trace output and
// aborts the process on FATAL.
#pragma once

#include "foundation/ILogHandler.h"

namespace vorlan {

class DefaultLogHandler : public ILogHandler {
public:
    void log(int32_t level, const char* message, const char* location) override;

    static DefaultLogHandler& instance();
};

}  // namespace vorlan
