// The screen as the surface layer sees it: its display mode, its display memory and the events that
// take surfaces away. Surfaces do not register with it; each remembers the loss and mode generations
// it was made (or restored) under, and compares them with the display's, so losing every surface at
// once is one counter step and may happen on any thread.
//
// Thread safety: every member may be called from any thread. _mutex guards _mode, the memory counts
// and _restoreHook; the generations are atomics. Must outlive the devices and surfaces made on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/draw/DisplayMode.h"
#include "vorlan/thread/Mutex.h"

namespace vorlan {

class Display {
public:
    static constexpr uint64_t DefaultVideoMemory = uint64_t{256} << 20;

    explicit Display(const DisplayMode& mode, uint64_t videoMemoryBytes = DefaultVideoMemory);
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    DisplayMode mode() const;
    // Changes the mode: every surface is lost, and surfaces and devices made before answer
    // WrongMode from then on.
    void setMode(const DisplayMode& mode);
    // Takes the memory of every surface away, as another program taking over the display does.
    void loseAll();

    uint64_t modeGeneration() const { return _modeGeneration.load(std::memory_order_acquire); }
    uint64_t lossGeneration() const { return _lossGeneration.load(std::memory_order_acquire); }

    // False when `bytes` more would exceed the display memory.
    bool reserveVideoMemory(uint64_t bytes);
    void releaseVideoMemory(uint64_t bytes);
    void setVideoMemory(uint64_t bytes);
    uint64_t videoMemoryInUse() const;

    // `hook` runs after every successful restore of a lost surface, on the restoring thread, with no
    // lock held; tests use it to take the memory away again at exactly that point.
    void setRestoreHook(std::function<void()> hook);
    void surfaceRestored();

private:
    mutable Mutex _mutex;
    DisplayMode _mode;
    uint64_t _videoMemory;
    uint64_t _videoMemoryInUse = 0;
    std::function<void()> _restoreHook;
    std::atomic<uint64_t> _modeGeneration{0};
    std::atomic<uint64_t> _lossGeneration{0};
};

}  // namespace vorlan
