#include "vorlan/thread/NullThread.h"

namespace vorlan {

NullThread& NullThread::instance() {
    // Never destroyed: logging during static destruction still needs a thread to name.
    static NullThread* thread = new NullThread();
    return *thread;
}

}  // namespace vorlan
