// Captures the trace output while installed (the storage log goes there too).
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ITraceSink.h"
#include "foundation/Trace.h"

namespace vorlan::testing {

class CapturingTraceSink : public ITraceSink {
public:
    CapturingTraceSink() : _previous(setTraceSink(this)) {}
    ~CapturingTraceSink() override { setTraceSink(_previous); }

    void write(const char* text) override {
        std::lock_guard<std::mutex> guard(_mutex);
        _lines.emplace_back(text);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(_mutex);
        return _lines;
    }
    // True when some line contains `text`.
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> guard(_mutex);
        return std::any_of(_lines.begin(), _lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // True when some line is exactly `line`.
    bool hasLine(const std::string& line) {
        std::lock_guard<std::mutex> guard(_mutex);
        return std::find(_lines.begin(), _lines.end(), line) != _lines.end();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(_mutex);
        _lines.clear();
    }

private:
    ITraceSink* _previous;
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

}  // namespace vorlan::testing
