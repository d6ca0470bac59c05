// A signal tied to a Mutex. notify wakes every thread waiting at that moment; a notify with no
// waiter is lost, so a later wait does not return because of it.
//
// REQUIRES: both wait and notify are called with the tied mutex owned (once).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vorlan/thread/Mutex.h"

namespace vorlan {

class Condition {
public:
    explicit Condition(Mutex* mutex) : _mutex(mutex) {}
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Releases the tied mutex while waiting and owns it again on return.
    void wait();
    void notify();

    int32_t waiters() const { return _waiters; }

private:
    Mutex* _mutex;
    int32_t _waiters = 0;  // guarded by *_mutex
    // A generation count instead of a flag: every waiter of a notify sees its own change, so one
    // notify wakes all of them and none wakes spuriously.
    std::mutex _eventMutex;
    std::condition_variable _event;
    uint64_t _generation = 0;  // guarded by _eventMutex
};

}  // namespace vorlan
