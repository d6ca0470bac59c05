// Scope guard: locks a Mutex on construction and unlocks it on destruction.
#pragma once

#include "vorlan/thread/Mutex.h"

namespace vorlan {

class MutexLock {
public:
    explicit MutexLock(Mutex* mutex) : _mutex(mutex) { _mutex->lock(); }
    explicit MutexLock(Mutex& mutex) : MutexLock(&mutex) {}
    ~MutexLock() { _mutex->unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* _mutex;
};

}  // namespace vorlan
