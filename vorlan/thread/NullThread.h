// The thread object of threads not started through Thread (the user-interface thread, for one).
#pragma once

#include "vorlan/thread/Thread.h"

namespace vorlan {

class NullThread : public Thread {
public:
    NullThread() : Thread("Null") {}
    void run() override {}

    // The process's one "Null" thread; never started, so its ID is 0.
    static NullThread& instance();
};

}  // namespace vorlan
