#include "vorlan/transaction/NullTransactionHandler.h"

#include <mutex>

namespace vorlan {

std::atomic<NullTransactionHandler*> NullTransactionHandler::_instance{nullptr};

namespace {
std::mutex& creationMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

NullTransactionHandler* NullTransactionHandler::getInstance() {
    NullTransactionHandler* instance = _instance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    std::lock_guard<std::mutex> guard(creationMutex());
    instance = _instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new NullTransactionHandler();  // owned by the singleton list
        _instance.store(instance, std::memory_order_release);
    }
    return instance;
}

// Destroyed at exit by the singleton list; a later getInstance makes a new one.
NullTransactionHandler::~NullTransactionHandler() {
    _instance.store(nullptr, std::memory_order_release);
}

}  // namespace vorlan
