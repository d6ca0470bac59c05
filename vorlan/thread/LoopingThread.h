// A thread that runs onStart, then onLoop until a stop is requested, then onEnd. A stop may be
// requested from any thread, including from the hooks themselves; the loop ends after the
// onLoop call in progress returns. An exception from a hook leaves run without onEnd and goes to
// the uncaught-exception handler.
#pragma once

#include <atomic>
#include <cstdint>

#include "vorlan/thread/Thread.h"

namespace vorlan {

class LoopingThread : public Thread {
public:
    static constexpr int32_t Idle = 0;
    static constexpr int32_t Running = 1;

    LoopingThread() : Thread(nullptr) {}

    void run() override;
    // Requests the loop to end and returns at once.
    virtual void stop();
    // Clears any earlier stop request, then starts the thread. False, changing nothing, while
    // the previous run has not ended (a stop it was asked for stays asked for).
    bool start();

    bool isStopRequested() const { return _stopRequested.load(std::memory_order_acquire); }
    int32_t state() const { return _state.load(std::memory_order_acquire); }

protected:
    virtual void onStart() {}
    virtual void onLoop() {}
    virtual void onEnd() {}

private:
    std::atomic<bool> _stopRequested{false};
    std::atomic<int32_t> _state{Idle};
};

}  // namespace vorlan
