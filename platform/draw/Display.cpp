/*
 * Keeps the display mode and the display memory accounting under the mutex, and bumps the
 * generation counters that surfaces and devices compare against. A mode change bumps both
 * counters, so it also counts as a loss of every surface.
 */
#include "platform/draw/Display.h"

#include "vorlan/thread/MutexLock.h"

namespace vorlan {

Display::Display(const DisplayMode& mode, uint64_t videoMemoryBytes)
    : _mode(mode), _videoMemory(videoMemoryBytes) {}

DisplayMode Display::mode() const {
    MutexLock lock(_mutex);
    return _mode;
}

void Display::setMode(const DisplayMode& mode) {
    MutexLock lock(_mutex);
    _mode = mode;
    _modeGeneration.fetch_add(1, std::memory_order_acq_rel);
    _lossGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void Display::loseAll() {
    _lossGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool Display::reserveVideoMemory(uint64_t bytes) {
    MutexLock lock(_mutex);
    // The free amount is computed first so that used plus bytes cannot overflow. reserve and
    // setVideoMemory keep usage at or below the total, so the difference stays correct while
    // releases match reservations.
    if (bytes > _videoMemory - _videoMemoryInUse) {
        return false;
    }
    _videoMemoryInUse += bytes;
    return true;
}

void Display::releaseVideoMemory(uint64_t bytes) {
    MutexLock lock(_mutex);
    _videoMemoryInUse -= bytes;
}

void Display::setVideoMemory(uint64_t bytes) {
    MutexLock lock(_mutex);
    // The total is clamped to what is in use: with 100 bytes in use, a request for 64 leaves the
    // total at 100.
    _videoMemory = bytes < _videoMemoryInUse ? _videoMemoryInUse : bytes;
}

uint64_t Display::videoMemoryInUse() const {
    MutexLock lock(_mutex);
    return _videoMemoryInUse;
}

void Display::setRestoreHook(std::function<void()> hook) {
    MutexLock lock(_mutex);
    _restoreHook = std::move(hook);
}

void Display::surfaceRestored() {
    // The hook is copied under the lock and run outside it, so it may call back into the display
    // without the mutex held.
    std::function<void()> hook;
    {
        MutexLock lock(_mutex);
        hook = _restoreHook;
    }
    if (hook) {
        hook();
    }
}

}  // namespace vorlan
