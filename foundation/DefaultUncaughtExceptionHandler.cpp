/*
 * Reports exceptions that escape a thread through an installed handler or, when none is set, a
 * default that traces the thread and the exception's name, message and place. The acquire load
 * pairs with the release side of the exchange, so a handler built before install() is seen fully
 * built by the reporting thread.
 */
#include "foundation/DefaultUncaughtExceptionHandler.h"

#include <atomic>

#include "foundation/Exception.h"
#include "foundation/Trace.h"
#include "vorlan/thread/Thread.h"

namespace vorlan {
namespace {
std::atomic<IUncaughtExceptionHandler*> installedHandler{nullptr};
}  // namespace

DefaultUncaughtExceptionHandler& DefaultUncaughtExceptionHandler::instance() {
    // Never destroyed: threads may still report while static objects are torn down.
    static DefaultUncaughtExceptionHandler* handler = new DefaultUncaughtExceptionHandler();
    return *handler;
}

// Only traces a line; it does not stop the thread or rethrow.
void DefaultUncaughtExceptionHandler::uncaughtException(Thread& thread, const Exception& exception) {
    trace("Exception in thread \"%s\"(ID=%u) %s: %s\tat %s(%s:%d)\n", textOrEmpty(thread.name()), thread.id(),
          exception.name(), exception.message(), exception.function(), exception.file(), exception.line());
}

// Falls back to the default instance while nothing, or null, is installed.
IUncaughtExceptionHandler& IUncaughtExceptionHandler::current() {
    IUncaughtExceptionHandler* handler = installedHandler.load(std::memory_order_acquire);
    return handler != nullptr ? *handler : DefaultUncaughtExceptionHandler::instance();
}

// Returns the handler it replaced, which may be null; installing null brings back the default.
IUncaughtExceptionHandler* IUncaughtExceptionHandler::install(IUncaughtExceptionHandler* handler) {
    return installedHandler.exchange(handler, std::memory_order_acq_rel);
}

}  // namespace vorlan
