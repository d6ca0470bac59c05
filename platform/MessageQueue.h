// A message target that queues what is posted until a receiver takes it: the command-line tools
// wait on it, tests read back what a worker reported. Unbounded, so post never waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/IMessageTarget.h"

namespace vorlan {

class MessageQueue : public IMessageTarget {
public:
    struct Message {
        uint32_t message = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
    };

    void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Takes the oldest message, waiting at most `timeout` for one. False when none came.
    bool take(Message& out, std::chrono::milliseconds timeout);
    // Every message posted so far that nobody took, oldest first; they stay queued.
    std::vector<Message> pending() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _posted;
    std::deque<Message> _messages;
};

}  // namespace vorlan
