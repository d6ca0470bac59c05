// A named thread of the system. A thread object runs its own `run` on a new OS thread; while it
// runs, `currentThread` finds it through a process-wide registry keyed by the OS thread ID. An
// exception escaping `run` goes to the uncaught-exception handler and the thread still ends, so
// `join` always returns.
//
// Destroying a Thread neither stops nor joins it: the owner joins first. `_mutex` guards the
// handle; `_condition` is signalled when a run ends.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "vorlan/thread/Condition.h"
#include "vorlan/thread/IRunnable.h"
#include "vorlan/thread/Mutex.h"

namespace vorlan {

class Thread : public IRunnable {
public:
    // `name` is a static text (not owned); null prints as an empty string.
    explicit Thread(const char* name = nullptr);
    ~Thread() override = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void run() override {}

    // Creates the OS thread. False, without starting anything, while a run of this object is
    // still in progress: two OS threads on one object would share its state. Throws
    // SystemException when the system refuses.
    bool start();
    // Waits until the current run has ended; returns at once when none is in progress.
    void join();
    bool isRunning();

    static void sleep(uint32_t milliseconds);
    // The calling thread's object, or the "Null" thread for threads not started through Thread.
    static Thread* currentThread();

    const char* name() const { return _name; }
    // 0 until the first run has started; keeps its last value after the run ends.
    uint32_t id() const { return _id.load(std::memory_order_acquire); }

private:
    static void* entry(void* argument);
    void finish();

    bool _hasHandle = false;  // guarded by _mutex
    Mutex _mutex;
    Condition _condition;
    std::atomic<uint32_t> _id{0};
    IRunnable* _runnable;
    const char* _name;
};

}  // namespace vorlan
