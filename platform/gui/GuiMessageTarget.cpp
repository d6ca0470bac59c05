/*
 * Carries messages from any thread to the GUI thread. post() queues them under the mutex, and each
 * Qt wake-up event takes exactly one back out and hands it to the dispatcher.
 */
#include "platform/gui/GuiMessageTarget.h"

#include <QCoreApplication>
#include <QEvent>

namespace vorlan {

namespace {

// One event type is registered for the whole process at static initialisation. Every instance
// shares it.
const QEvent::Type WakeUp = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

GuiMessageTarget::GuiMessageTarget(Dispatcher dispatch, QObject* parent)
    : QObject(parent), _dispatch(std::move(dispatch)) {}

void GuiMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push_back({message, wParam, lParam});
    }
    // The event is posted after the lock is released, and Qt's event queue takes ownership of it.
    QCoreApplication::postEvent(this, new QEvent(WakeUp));
}

size_t GuiMessageTarget::pending() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
}

bool GuiMessageTarget::event(QEvent* event) {
    if (event->type() != WakeUp) return QObject::event(event);
    Message next{};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The event is consumed even when there is nothing left to dispatch.
        if (_queue.empty()) return true;
        next = _queue.front();
        _queue.pop_front();
    }
    // The dispatcher runs outside the lock. A handler can therefore post() again without
    // deadlocking on the non-recursive mutex.
    if (_dispatch) _dispatch(next.message, next.wParam, next.lParam);
    return true;
}

}  // namespace vorlan
