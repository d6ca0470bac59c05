/*
 * Logs through an installed handler when there is one, otherwise through a default that traces one
 * line with the current thread's name and ID. The default aborts the process on Fatal.
 */
#include "foundation/DefaultLogHandler.h"

#include <atomic>
#include <cstdlib>

#include "foundation/Exception.h"
#include "foundation/LogLevel.h"
#include "foundation/Trace.h"
#include "vorlan/thread/Thread.h"

namespace vorlan {
namespace {
std::atomic<ILogHandler*> installedHandler{nullptr};
}  // namespace

DefaultLogHandler& DefaultLogHandler::instance() {
    // Allocated once and never deleted, so it stays usable during static teardown.
    static DefaultLogHandler* handler = new DefaultLogHandler();
    return *handler;
}

void DefaultLogHandler::log(int32_t level, const char* message, const char* location) {
    Thread* thread = Thread::currentThread();
    trace("[%s] Log in thread \"%s\"(ID=%u): %s\tat %s\n", LogLevel::name(level), textOrEmpty(thread->name()),
          thread->id(), textOrEmpty(message), textOrEmpty(location));
    // Aborts only after the line has been traced.
    if (level == LogLevel::Fatal) std::abort();
}

// Null means none installed, which selects the default.
ILogHandler* getLogHandler() {
    ILogHandler* handler = installedHandler.load(std::memory_order_acquire);
    return handler != nullptr ? handler : &DefaultLogHandler::instance();
}

// Returns the previous handler; passing null restores the default.
ILogHandler* setLogHandler(ILogHandler* handler) {
    return installedHandler.exchange(handler, std::memory_order_acq_rel);
}

}  // namespace vorlan
