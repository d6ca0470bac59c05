// The converter's messages delivered on the user-interface thread. post() may be called from any
// thread and never blocks for long: it queues the message under a mutex and posts one wake-up event
// per message to this object's thread. Each wake-up hands exactly one message, in posting order, to
// the dispatcher, so a handler that opens a modal box (a nested event loop) does not hold back the
// messages behind it. The messages travel through our own queue rather than inside Qt's events so
// that the hand-over between the threads is one that a race detector can see.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/IMessageTarget.h"

namespace vorlan {

class GuiMessageTarget : public QObject, public IMessageTarget {
public:
    using Dispatcher = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    // `dispatch` runs on the thread that owns this object.
    explicit GuiMessageTarget(Dispatcher dispatch, QObject* parent = nullptr);

    void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Messages posted but not dispatched yet.
    size_t pending() const;

protected:
    bool event(QEvent* event) override;

private:
    struct Message {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };

    Dispatcher _dispatch;
    mutable std::mutex _mutex;
    std::deque<Message> _queue;
};

}  // namespace vorlan
