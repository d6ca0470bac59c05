#include "platform/gui/GuiMessageTarget.h"

#include <QCoreApplication>
#include <QEvent>

namespace vorlan {

namespace {

const QEvent::Type WakeUp = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

GuiMessageTarget::GuiMessageTarget(Dispatcher dispatch, QObject* parent)
    : QObject(parent), _dispatch(std::move(dispatch)) {}

void GuiMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push_back({message, wParam, lParam});
    }
    QCoreApplication::postEvent(this, new QEvent(WakeUp));
}

size_t GuiMessageTarget::pending() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
}

bool GuiMessageTarget::event(QEvent* event) {
    if (event->type() != WakeUp) return QObject::event(event);
    Message next{};
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_queue.empty()) return true;
        next = _queue.front();
        _queue.pop_front();
        more = !_queue.empty();
    }
    // An event loop nested in the handler (a message box) only looks at posted events when
    // something new was posted since its outer loop last did; without this fresh wake-up the
    // messages already waiting would sit there until the user moved the mouse. A wake-up that
    // finds the queue empty does nothing.
    if (more) QCoreApplication::postEvent(this, new QEvent(WakeUp));
    if (_dispatch) _dispatch(next.message, next.wParam, next.lParam);
    return true;
}

}  // namespace vorlan
