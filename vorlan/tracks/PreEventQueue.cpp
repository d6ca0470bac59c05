#include "vorlan/tracks/PreEventQueue.h"

namespace vorlan {

void PreEventQueue::popHead() {
    if (_count == 0) return;
    _entries[_head] = Entry();
    _head = (_head + 1) % capacity();
    --_count;
}

bool PreEventQueue::push(const Entry& entry) {
    if (isFull()) return false;
    _entries[_tail] = entry;
    // The payload belonged to the caller and is gone once the call returns.
    _entries[_tail].frame.setData(nullptr);
    _tail = (_tail + 1) % capacity();
    ++_count;
    return true;
}

void PreEventQueue::clear() {
    for (Entry& entry : _entries) entry = Entry();
    _head = 0;
    _tail = 0;
    _count = 0;
}

}  // namespace vorlan
