// Receives an exception that escaped a thread's run. The process holds one handler; it is read
// by the thread entry routine and defaults to DefaultUncaughtExceptionHandler.
#pragma once

namespace vorlan {

class Exception;
class Thread;

class IUncaughtExceptionHandler {
public:
    virtual ~IUncaughtExceptionHandler() = default;
    virtual void uncaughtException(Thread& thread, const Exception& exception) = 0;

    // The current handler (never null).
    static IUncaughtExceptionHandler& current();
    // Installs `handler` (not owned); null restores the default. Returns the previous handler.
    static IUncaughtExceptionHandler* install(IUncaughtExceptionHandler* handler);
};

}  // namespace vorlan
