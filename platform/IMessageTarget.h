// Where a worker thread reports to whoever watches it (the dialog, the command line, a test):
// numbered messages with two arguments, in the order they were posted. Posting never blocks on
// the receiver, so a worker can report from any point without risking a deadlock with a receiver
// that is waiting for it.
#pragma once

#include <cstdint>

namespace vorlan {

class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    virtual void post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

}  // namespace vorlan
