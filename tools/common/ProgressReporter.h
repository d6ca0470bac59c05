// Shows a long run's progress on stderr and, when asked, writes it to a --progress file. On a
// terminal the bar is redrawn in place, at most ten times a second, unless the tool is quiet (as
// ffmpeg keeps its status line at -loglevel error); elsewhere (a log, a pipe) a plain line per
// tenth of the work is written from the info level up, so that a default run leaves a log clean. The
// --progress file gets a block at most twice a second and a last one at the end, whatever the level.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/common/ProgressFile.h"
#include "tools/common/ProgressSample.h"
#include "tools/common/Verbosity.h"

namespace vorlan::tools {

class ProgressReporter {
public:
    using Clock = std::chrono::steady_clock;

    // `file` (not owned) may be null or closed. `terminal` tells whether stderr is one.
    ProgressReporter(Verbosity::Level level, ProgressFile* file, bool terminal);
    // The same, telling by itself whether stderr is a terminal.
    ProgressReporter(Verbosity::Level level, ProgressFile* file);

    // Counts the run's time from now on.
    void start();
    void update(int64_t done, int64_t total, std::optional<int64_t> mediaMilliseconds = std::nullopt);
    // Draws the last state (the bar full when all was done), ends the bar's line and writes the
    // last block.
    void finish(int64_t done, int64_t total, std::optional<int64_t> mediaMilliseconds = std::nullopt);
    // Ends the bar's line, so that a message can follow on a line of its own.
    void breakLine();

private:
    ProgressSample sampleOf(int64_t done, int64_t total, std::optional<int64_t> mediaMilliseconds);
    void draw(const ProgressSample& sample, bool force);

    Verbosity::Level _level;
    ProgressFile* _file;
    bool _terminal;
    bool _shown = false;
    bool _finished = false;
    int _lastTenth = -1;
    int _lastPercent = -1;
    Clock::time_point _started;
    Clock::time_point _drawn;
    Clock::time_point _written;
};

}  // namespace vorlan::tools
