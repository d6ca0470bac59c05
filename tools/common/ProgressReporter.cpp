/*
 * Turns a long run's counts into stderr output and --progress blocks, throttled by steady-clock
 * times. update() builds a sample from the time since start(). It passes that sample to the file
 * at most every BlockInterval and to an unforced draw(). finish() works only once: it forces a
 * last draw, ends the bar's line and writes the end block. draw() either redraws the bar in place
 * on a terminal or prints a plain line each time the percent enters a new tenth.
 */
#include "tools/common/ProgressReporter.h"

#include <unistd.h>

#include <cstdio>

#include "tools/common/ProgressBar.h"

namespace vorlan::tools {
namespace {

// The bar is redrawn at most ten times a second.
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
// At most two --progress blocks a second; the end block from finish() is not held to this.
constexpr auto BlockInterval = std::chrono::milliseconds(500);

}  // namespace

ProgressReporter::ProgressReporter(Verbosity::Level level, ProgressFile* file, bool terminal)
    : _level(level), _file(file), _terminal(terminal), _started(Clock::now()) {}

ProgressReporter::ProgressReporter(Verbosity::Level level, ProgressFile* file)
    : ProgressReporter(level, file, ::isatty(STDERR_FILENO) == 1) {}

void ProgressReporter::start() {
    // Restarts the clock that the samples' seconds count from; the constructor has already started
    // it once.
    _started = Clock::now();
}

ProgressSample ProgressReporter::sampleOf(int64_t done, int64_t total,
                                          std::optional<int64_t> mediaMilliseconds) {
    ProgressSample sample;
    sample.done = done;
    sample.total = total;
    sample.seconds = std::chrono::duration<double>(Clock::now() - _started).count();
    sample.mediaMilliseconds = mediaMilliseconds;
    return sample;
}

void ProgressReporter::update(int64_t done, int64_t total, std::optional<int64_t> mediaMilliseconds) {
    const ProgressSample sample = sampleOf(done, total, mediaMilliseconds);
    const Clock::time_point now = Clock::now();
    if (_file != nullptr && _file->isOpen() && now - _written >= BlockInterval) {
        _written = now;
        _file->write(sample, false);
    }
    draw(sample, false);
}

void ProgressReporter::finish(int64_t done, int64_t total, std::optional<int64_t> mediaMilliseconds) {
    // A second finish() does nothing, so the end block and the line break come only once.
    if (_finished) return;
    _finished = true;
    const ProgressSample sample = sampleOf(done, total, mediaMilliseconds);
    // The forced draw skips the redraw throttle, so the final state shows even right after a
    // redraw.
    draw(sample, true);
    breakLine();
    if (_file != nullptr && _file->isOpen()) _file->write(sample, true);
}

void ProgressReporter::draw(const ProgressSample& sample, bool force) {
    const Clock::time_point now = Clock::now();
    if (_terminal) {
        // On a terminal the bar shows at every level but quiet.
        if (!Verbosity::shows(_level, Verbosity::Level::Error)) return;
        if (!force && now - _drawn < RedrawInterval) return;
        _drawn = now;
        // One column short of the width: a line that fills the last column wraps on some terminals.
        const int width = ProgressBar::terminalWidth(STDERR_FILENO) - 1;
        // "\r" goes back to the first column, and ESC[K clears whatever a longer earlier line left
        // to the right.
        std::fprintf(stderr, "\r%s\033[K", ProgressBar::text(sample, width).c_str());
        std::fflush(stderr);
        _shown = true;
        return;
    }
    // Off a terminal, lines appear only at info or debug.
    if (!Verbosity::shows(_level, Verbosity::Level::Info)) return;
    const std::optional<int> percent = sample.percent();
    // -1/10 is 0 in C++. With the total unknown, only the first call prints a line; a forced call
    // then equals _lastPercent and prints nothing.
    const int current = percent ? *percent : -1;
    // A line per tenth; the last one only when it says something new.
    if (current / 10 == _lastTenth && !(force && current != _lastPercent)) return;
    _lastTenth = current / 10;
    _lastPercent = current;
    if (percent) {
        std::fprintf(stderr, "progress: %d%% (%lld/%lld frames, %.1f fps)\n", *percent,
                     static_cast<long long>(sample.done), static_cast<long long>(sample.total), sample.fps());
    } else {
        std::fprintf(stderr, "progress: %lld frames (%.1f fps)\n", static_cast<long long>(sample.done),
                     sample.fps());
    }
    std::fflush(stderr);
}

void ProgressReporter::breakLine() {
    // Only a bar left on its line needs the newline; plain lines already end in one.
    if (_terminal && _shown) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    _shown = false;
}

}  // namespace vorlan::tools
