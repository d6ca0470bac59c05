// A recursive mutex: the owning thread may lock it again and must unlock it as many times.
// Every shared object of the system owns one and takes it around its public operations.
#pragma once

#include <mutex>

namespace vorlan {

class Mutex {
public:
    Mutex() = default;
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits without a time-out until the calling thread owns the mutex.
    virtual void lock();
    // Releases one ownership.
    void unlock();

private:
    std::recursive_mutex _mutex;
};

}  // namespace vorlan
