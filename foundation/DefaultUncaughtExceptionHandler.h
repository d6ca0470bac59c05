// Writes one line about the escaped exception to the trace output and lets the thread end.
#pragma once

#include "foundation/IUncaughtExceptionHandler.h"

namespace vorlan {

class DefaultUncaughtExceptionHandler : public IUncaughtExceptionHandler {
public:
    void uncaughtException(Thread& thread, const Exception& exception) override;

    static DefaultUncaughtExceptionHandler& instance();
};

}  // namespace vorlan
