#include "vorlan/thread/Mutex.h"

namespace vorlan {

void Mutex::lock() { _mutex.lock(); }

void Mutex::unlock() { _mutex.unlock(); }

}  // namespace vorlan
