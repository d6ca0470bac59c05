// A first-in first-out queue of at most `capacity` items between threads. push waits while the
// queue is full and pop while it is empty; close wakes both sides for good: push then refuses,
// and pop hands out what is left before it reports the end. Any number of threads may push and
// pop; every operation takes the queue's one mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vorlan {

template <typename T>
class BoundedQueue {
public:
    // A capacity of 0 is taken as 1: a queue that can hold nothing would block both sides.
    explicit BoundedQueue(size_t capacity) : _capacity(capacity > 0 ? capacity : 1) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for room and appends `item`; false, leaving `item` with the caller, once closed.
    bool push(T item) {
        std::unique_lock lock(_mutex);
        _notFull.wait(lock, [this] { return _closed || _items.size() < _capacity; });
        if (_closed) return false;
        _items.push_back(std::move(item));
        _notEmpty.notify_one();
        return true;
    }

    // Waits for an item and takes the oldest; none once the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(_mutex);
        _notEmpty.wait(lock, [this] { return _closed || !_items.empty(); });
        if (_items.empty()) return std::nullopt;
        std::optional<T> item(std::move(_items.front()));
        _items.pop_front();
        _notFull.notify_one();
        return item;
    }

    void close() {
        std::lock_guard lock(_mutex);
        _closed = true;
        _notFull.notify_all();
        _notEmpty.notify_all();
    }

    // Drops what the queue holds.
    void clear() {
        std::lock_guard lock(_mutex);
        _items.clear();
        _notFull.notify_all();
    }

    // Empties the queue and opens it again; only while no thread waits on it.
    void reopen() {
        std::lock_guard lock(_mutex);
        _items.clear();
        _closed = false;
    }

    size_t size() const {
        std::lock_guard lock(_mutex);
        return _items.size();
    }

    size_t capacity() const { return _capacity; }

private:
    const size_t _capacity;
    mutable std::mutex _mutex;
    std::condition_variable _notFull;
    std::condition_variable _notEmpty;
    std::deque<T> _items;
    bool _closed = false;
};

}  // namespace vorlan
