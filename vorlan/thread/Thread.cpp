#include "vorlan/thread/Thread.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <thread>

#include "foundation/Exception.h"
#include "foundation/IUncaughtExceptionHandler.h"
#include "foundation/StandardException.h"
#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "foundation/UnknownException.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/thread/NullThread.h"

namespace vorlan {
namespace {

// OS thread ID -> running Thread. Never destroyed, since detached threads may still finish
// while statics are torn down at exit.
struct Registry {
    Mutex mutex;
    std::map<uint32_t, Thread*> threads;
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

uint32_t osThreadId() { return static_cast<uint32_t>(::gettid()); }

void report(Thread& thread, const Exception& exception) {
    try {
        IUncaughtExceptionHandler::current().uncaughtException(thread, exception);
    } catch (...) {
        // A handler that throws must not take the process down with it.
    }
}

}  // namespace

Thread::Thread(const char* name) : _condition(&_mutex), _runnable(this), _name(name) {}

bool Thread::start() {
    // Held across creation so that the new thread cannot reach its end (which clears the handle)
    // before the handle has been recorded; otherwise a quick run would leave join waiting forever.
    MutexLock lock(_mutex);
    if (_hasHandle) return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    const int error = pthread_create(&handle, &attributes, &Thread::entry, this);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, error);
    }
    _hasHandle = true;
    return true;
}

void* Thread::entry(void* argument) {
    Thread* thread = static_cast<Thread*>(argument);
    const uint32_t id = osThreadId();
    thread->_id.store(id, std::memory_order_release);
    {
        Registry& r = registry();
        MutexLock lock(r.mutex);
        r.threads[id] = thread;
    }
    trace("Starting thread: \"%s\"(ID=%u) %lx\n", textOrEmpty(thread->_name), id,
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(thread)));

    try {
        thread->_runnable->run();
        trace("Finishing thread: \"%s\"(ID=%u)\n", textOrEmpty(thread->_name), id);
    } catch (const Exception& exception) {
        trace("Finishing thread: \"%s\"(ID=%u)\n", textOrEmpty(thread->_name), id);
        report(*thread, exception);
    } catch (const std::exception& exception) {
        trace("Finishing thread: \"%s\"(ID=%u)\n", textOrEmpty(thread->_name), id);
        report(*thread, StandardException(exception));
    } catch (...) {
        trace("Finishing thread: \"%s\"(ID=%u)\n", textOrEmpty(thread->_name), id);
        report(*thread, UnknownException());
    }

    {
        Registry& r = registry();
        MutexLock lock(r.mutex);
        r.threads.erase(id);
    }
    thread->finish();
    // The object may be gone from here on: a joiner can destroy it as soon as finish returns.
    return nullptr;
}

void Thread::finish() {
    MutexLock lock(_mutex);
    _hasHandle = false;
    _condition.notify();
}

void Thread::join() {
    MutexLock lock(_mutex);
    if (_hasHandle) _condition.wait();
}

bool Thread::isRunning() {
    MutexLock lock(_mutex);
    return _hasHandle;
}

void Thread::sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

Thread* Thread::currentThread() {
    const uint32_t id = osThreadId();
    Registry& r = registry();
    {
        MutexLock lock(r.mutex);
        auto found = r.threads.find(id);
        if (found != r.threads.end()) return found->second;
    }
    return &NullThread::instance();
}

}  // namespace vorlan
