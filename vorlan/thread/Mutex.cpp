#include "vorlan/thread/Mutex.h"

#include <pthread.h>

namespace vorlan {

// The standard recursive mutex is never destroyed here (its destructor does nothing), so a lock
// order checker would take the next mutex made at the same address, often in another storage,
// for this one and report cycles that no thread can run into.
Mutex::~Mutex() {
    pthread_mutex_destroy(_mutex.native_handle());
}

void Mutex::lock() {
    _mutex.lock();
}

void Mutex::unlock() {
    _mutex.unlock();
}

}  // namespace vorlan
