// Where the trace output goes. Nothing in the system depends on what a sink does with a line.
#pragma once

namespace vorlan {

class ITraceSink {
public:
    virtual ~ITraceSink() = default;
    // One formatted line (usually ending in '\n'); may be called from any thread.
    virtual void write(const char* text) = 0;
};

}  // namespace vorlan
