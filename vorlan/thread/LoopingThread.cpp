/*
 * Runs the hook cycle as the thread body; stop requests and state are atomics readable from any
 * thread.
 */
#include "vorlan/thread/LoopingThread.h"

namespace vorlan {

void LoopingThread::run() {
    _state.store(Running, std::memory_order_release);
    onStart();
    while (!isStopRequested()) onLoop();
    onEnd();
    _state.store(Idle, std::memory_order_release);
}

void LoopingThread::stop() { _stopRequested.store(true, std::memory_order_release); }

bool LoopingThread::start() {
    if (isRunning()) return false;
    // Cleared here rather than in run, so a stop requested just after start is kept.
    _stopRequested.store(false, std::memory_order_release);
    return Thread::start();
}

}  // namespace vorlan
