/*
 * Lazily creates the Random singleton. generate draws from whichever source setSource last
 * installed, or else from a function-local system source.
 */
#include "foundation/Random.h"

#include <mutex>

#include "foundation/SystemRandomSource.h"

namespace vorlan {

std::atomic<Random*> Random::_instance{nullptr};
std::atomic<IRandomSource*> Random::_source{nullptr};

namespace {
std::mutex& creationMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

Random* Random::getInstance() {
    Random* instance = _instance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    // Double-checked creation: once created, the acquire load skips the lock. Under the mutex a
    // relaxed reload is enough, so only one thread constructs.
    std::lock_guard<std::mutex> guard(creationMutex());
    instance = _instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new Random();  // owned by the singleton list
        _instance.store(instance, std::memory_order_release);
    }
    return instance;
}

// Destroyed at exit by the singleton list; a later getInstance makes a new one.
Random::~Random() { _instance.store(nullptr, std::memory_order_release); }

uint32_t Random::generate() {
    IRandomSource* source = _source.load(std::memory_order_acquire);
    if (source != nullptr) return source->next();
    // Built only by the first call that finds no installed source.
    static SystemRandomSource system;
    return system.next();
}

IRandomSource* Random::setSource(IRandomSource* source) {
    // Returns the previous source so a test can put it back.
    return _source.exchange(source, std::memory_order_acq_rel);
}

}  // namespace vorlan
