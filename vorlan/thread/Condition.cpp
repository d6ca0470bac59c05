/*
 * Implements wait and notify with a private event mutex and a generation count. The tied Mutex is
 * released only while blocked.
 */
#include "vorlan/thread/Condition.h"

namespace vorlan {

void Condition::wait() {
    ++_waiters;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(_eventMutex);
        // The snapshot is taken before the tied mutex is released. A notify that runs once that
        // mutex is free still changes the generation compared below.
        generation = _generation;
    }
    _mutex->unlock();
    {
        std::unique_lock<std::mutex> guard(_eventMutex);
        _event.wait(guard, [&] { return _generation != generation; });
    }
    _mutex->lock();
    --_waiters;
}

void Condition::notify() {
    // Reads _waiters under the tied mutex; with no waiter, the notify is dropped.
    if (_waiters == 0) return;
    {
        std::lock_guard<std::mutex> guard(_eventMutex);
        ++_generation;
    }
    _event.notify_all();
}

}  // namespace vorlan
