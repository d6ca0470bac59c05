/*
 * Tests the thread primitives: a Mutex that may be locked again by its owner, and a Condition
 * bound to that mutex whose notify wakes every current waiter but is not kept when no one waits.
 * FunctionThread wraps a callable in a Thread so a test can run code on a second thread and join
 * it. The Condition tests poll waiters() while holding the mutex, and they notify only once the
 * waiter has registered, so the outcome does not depend on scheduling.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "vorlan/thread/Condition.h"
#include "vorlan/thread/Mutex.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/thread/Thread.h"

namespace vorlan {
namespace {

// Runs a function on a Thread of the system.
template <typename F>
class FunctionThread : public Thread {
public:
    explicit FunctionThread(F function) : Thread("function"), _function(function) {}
    void run() override { _function(); }

private:
    F _function;
};

template <typename F>
void runAndJoin(F function) {
    // The callable is stored by value in the thread, while lambdas that capture by reference still
    // reach the test's locals.
    FunctionThread<F> thread(function);
    thread.start();
    thread.join();
}

TEST(MutexTest, IsRecursiveAndReleasedAfterAsManyUnlocks) {
    Mutex mutex;
    mutex.lock();
    {
        MutexLock again(mutex);
    }
    mutex.unlock();
    bool acquired = false;
    // If either lock above were still held, this thread would block and the join in runAndJoin
    // would never return.
    runAndJoin([&] {
        MutexLock lock(mutex);
        acquired = true;
    });
    EXPECT_TRUE(acquired);
}

TEST(ConditionTest, NotifyWithoutWaiterIsLost) {
    Mutex mutex;
    Condition condition(&mutex);
    int phase = 0;
    int phaseSeenByWaiter = -1;
    {
        MutexLock lock(mutex);
        condition.notify();  // nobody waits: must not be remembered
    }
    auto waiter = [&] {
        MutexLock lock(mutex);
        condition.wait();
        phaseSeenByWaiter = phase;
    };
    FunctionThread<decltype(waiter)> thread(waiter);
    thread.start();
    for (;;) {
        MutexLock lock(mutex);
        // Also leaving once the waiter has returned keeps a remembered notify from hanging the
        // test; the waiter then sees phase 0 and the check below fails instead.
        if (condition.waiters() == 1 || phaseSeenByWaiter != -1) break;
    }
    {
        MutexLock lock(mutex);
        phase = 1;
        condition.notify();
    }
    thread.join();
    EXPECT_EQ(1, phaseSeenByWaiter);
}

TEST(ConditionTest, NotifyWakesEveryWaiter) {
    Mutex mutex;
    Condition condition(&mutex);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        MutexLock lock(mutex);
        condition.wait();
        ++woken;
    };
    FunctionThread<decltype(waiter)> first(waiter), second(waiter);
    first.start();
    second.start();
    for (;;) {
        MutexLock lock(mutex);
        // A single notify, given only once both threads wait, must wake both of them.
        if (condition.waiters() == 2) {
            condition.notify();
            break;
        }
    }
    first.join();
    second.join();
    EXPECT_EQ(2, woken.load());
    MutexLock lock(mutex);
    EXPECT_EQ(0, condition.waiters());
}

}  // namespace
}  // namespace vorlan
