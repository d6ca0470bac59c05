/*
 * One mutex guards the deque. post appends and wakes any waiting taker, take waits on the
 * condition variable, and pending copies the queue.
 */
#include "platform/MessageQueue.h"

namespace vorlan {

void MessageQueue::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.push_back(Message{message, wParam, lParam});
    }
    // Notified after the lock is released, so a woken taker can take the mutex straight away.
    _posted.notify_all();
}

bool MessageQueue::take(Message& out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate absorbs spurious wakeups, and a zero timeout checks the queue just once.
    if (!_posted.wait_for(lock, timeout, [this] { return !_messages.empty(); })) return false;
    out = _messages.front();
    _messages.pop_front();
    return true;
}

std::vector<MessageQueue::Message> MessageQueue::pending() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return {_messages.begin(), _messages.end()};
}

}  // namespace vorlan
