/*
 * Tests the Thread lifecycle and LoopingThread. A Thread runs its run() on an OS thread between
 * start() and join(), reports the OS thread id through id(), and can find itself through
 * Thread::currentThread(); threads not started through Thread see NullThread instead. The tests
 * cover join on a never-started thread, rerunning one object, several joiners, and exceptions
 * escaping run(), which go to the installed IUncaughtExceptionHandler as formatted text.
 * RecordingHandler installs itself for its own lifetime. ScriptedLoop drives the onStart, onLoop
 * and onEnd hooks from counters to test stop requests, the Idle and Running states, and starts
 * that are refused while a run is still ending.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FormatableBuffer.h"
#include "foundation/IUncaughtExceptionHandler.h"
#include "foundation/VorlanException.h"
#include "vorlan/thread/LoopingThread.h"
#include "vorlan/thread/NullThread.h"
#include "vorlan/thread/Thread.h"

namespace vorlan {
namespace {

// Records what reaches the uncaught-exception handler while installed.
class RecordingHandler : public IUncaughtExceptionHandler {
public:
    // The handler that install returns is kept and put back by the destructor, so handlers created
    // in nested scopes unwind in order.
    RecordingHandler() : _previous(install(this)) {}
    ~RecordingHandler() override { install(_previous); }

    void uncaughtException(Thread& thread, const Exception& exception) override {
        FormatableBuffer<256> text;
        exception.toString(text);
        threads.push_back(&thread);
        texts.push_back(text.text());
        // The thread is still registered while its exception is reported.
        sawItselfAsCurrent.push_back(Thread::currentThread() == &thread);
    }

    std::vector<Thread*> threads;
    std::vector<std::string> texts;
    std::vector<bool> sawItselfAsCurrent;

private:
    IUncaughtExceptionHandler* _previous;
};

class ObservingThread : public Thread {
public:
    ObservingThread() : Thread("observer") {}
    void run() override {
        current = Thread::currentThread();
        // The kernel's id, taken inside run, is compared with id() after the join.
        osId = static_cast<uint32_t>(::gettid());
    }
    Thread* current = nullptr;
    uint32_t osId = 0;
};

TEST(ThreadTest, JoinOfANeverStartedThreadReturnsAtOnce) {
    ObservingThread thread;
    thread.join();
    // A thread that never ran reports id 0, the same id the Null thread reports below.
    EXPECT_EQ(0u, thread.id());
    EXPECT_FALSE(thread.isRunning());
}

TEST(ThreadTest, RunFindsItselfThroughTheRegistry) {
    ObservingThread thread;
    thread.start();
    thread.join();
    EXPECT_EQ(&thread, thread.current);
    EXPECT_EQ(thread.osId, thread.id());
    EXPECT_NE(0u, thread.id());
    EXPECT_FALSE(thread.isRunning());
    // Threads not started through Thread, this one included, are the "Null" thread.
    EXPECT_EQ(&NullThread::instance(), Thread::currentThread());
    EXPECT_STREQ("Null", Thread::currentThread()->name());
    EXPECT_EQ(0u, Thread::currentThread()->id());
}

TEST(ThreadTest, CanRunAgainAfterItEnded) {
    ObservingThread thread;
    for (int run = 0; run < 3; ++run) {
        // Cleared before each run so that a value left from the previous run cannot pass the
        // check.
        thread.current = nullptr;
        thread.start();
        thread.join();
        EXPECT_EQ(&thread, thread.current) << "run " << run;
    }
}

TEST(ThreadTest, JoinReturnsEvenForRunsThatEndAtOnce) {
    // A run that ends before start has returned must still leave nothing for join to wait on.
    for (int i = 0; i < 200; ++i) {
        Thread empty("empty");
        empty.start();
        empty.join();
        ASSERT_FALSE(empty.isRunning());
    }
}

TEST(ThreadTest, SeveralJoinersAllReturn) {
    struct Gate : Thread {
        Gate() : Thread("gate") {}
        std::atomic<bool> open{false};
        void run() override {
            while (!open.load()) std::this_thread::yield();
        }
    } gate;
    gate.start();
    struct Joiner : Thread {
        explicit Joiner(Thread& target) : Thread("joiner"), _target(target) {}
        void run() override { _target.join(); }
        Thread& _target;
    } first(gate), second(gate);
    // Both joiners are started before the gate opens, so they can both be waiting in join at once;
    // if join woke only one of them, a join below would hang.
    first.start();
    second.start();
    gate.open.store(true);
    first.join();
    second.join();
    gate.join();
    EXPECT_FALSE(gate.isRunning());
}

TEST(ThreadTest, EscapingExceptionsReachTheHandlerAndTheThreadStillEnds) {
    struct Thrower : Thread {
        explicit Thrower(int kind) : Thread("thrower"), _kind(kind) {}
        void run() override {
            if (_kind == 0) THROW_VORLAN(VorlanError::OverwriteError);
            if (_kind == 1) throw std::runtime_error("bad things");
            throw 42;
        }
        int _kind;
    };
    // Only kind 0 is checked by prefix, because its text continues after "\tat " with where it was
    // thrown; the other two texts are compared whole.
    const char* expectedPrefixes[] = {"VorlanException: Overwrite error\tat ", "StandardException: bad things",
                                      "UnknownException"};
    for (int kind = 0; kind < 3; ++kind) {
        // A fresh handler for each kind, so each one sees only its own thread's exception.
        RecordingHandler handler;
        Thrower thread(kind);
        thread.start();
        thread.join();
        ASSERT_EQ(1u, handler.texts.size()) << "kind " << kind;
        EXPECT_EQ(&thread, handler.threads[0]);
        EXPECT_TRUE(handler.sawItselfAsCurrent[0]);
        // rfind with position 0 returns 0 only when the text starts with the prefix.
        EXPECT_EQ(0u, handler.texts[0].rfind(expectedPrefixes[kind], 0)) << handler.texts[0];
        if (kind != 0) {
            EXPECT_EQ(expectedPrefixes[kind], handler.texts[0]);
        }
        EXPECT_FALSE(thread.isRunning());
    }
}

// Scripted hooks: each decides from the counts so far whether to stop or throw.
class ScriptedLoop : public LoopingThread {
public:
    // The value -1 turns this off, and it does the same for throwAtLoop.
    int stopAfterLoops = -1;    // stop from inside onLoop after this many calls
    bool stopInOnStart = false;
    int throwAtLoop = -1;
    std::atomic<int> starts{0}, loops{0}, ends{0};
    std::atomic<bool> started{false};
    std::atomic<bool> mayEnd{true};  // onEnd waits while this is false

protected:
    void onStart() override {
        ++starts;
        started.store(true);
        if (stopInOnStart) stop();
    }
    void onLoop() override {
        int n = ++loops;
        if (n == throwAtLoop) throw std::runtime_error("loop failed");
        if (n == stopAfterLoops) stop();
        // With neither a scripted stop nor a throw, each loop sleeps briefly until another thread
        // calls stop.
        if (stopAfterLoops < 0 && throwAtLoop < 0) Thread::sleep(1);  // waits for an outside stop
    }
    void onEnd() override {
        while (!mayEnd.load()) std::this_thread::yield();
        ++ends;
    }
};

TEST(LoopingThreadTest, StopFromOnStartSkipsTheLoop) {
    ScriptedLoop thread;
    thread.stopInOnStart = true;
    thread.start();
    thread.join();
    EXPECT_EQ(1, thread.starts.load());
    // onEnd still runs after a stop from onStart, even though no loop ran.
    EXPECT_EQ(0, thread.loops.load());
    EXPECT_EQ(1, thread.ends.load());
    EXPECT_EQ(LoopingThread::Idle, thread.state());
}

TEST(LoopingThreadTest, StopFromItsOwnLoopEndsAfterThatCall) {
    ScriptedLoop thread;
    thread.stopAfterLoops = 5;
    thread.start();
    thread.join();
    // The stop takes effect after the fifth call, with no further onLoop call.
    EXPECT_EQ(5, thread.loops.load());
    EXPECT_EQ(1, thread.ends.load());
}

TEST(LoopingThreadTest, StopFromAnotherThreadAndStartAgain) {
    ScriptedLoop thread;
    for (int run = 1; run <= 2; ++run) {
        thread.started.store(false);
        thread.start();  // clears the request of the previous run
        while (!thread.started.load()) std::this_thread::yield();
        EXPECT_EQ(LoopingThread::Running, thread.state());
        thread.stop();
        thread.join();
        EXPECT_EQ(run, thread.starts.load());
        EXPECT_EQ(run, thread.ends.load());
        EXPECT_EQ(LoopingThread::Idle, thread.state());
        // The stop request stays visible after the run ends; only the next start clears it.
        EXPECT_TRUE(thread.isStopRequested());
    }
}

TEST(LoopingThreadTest, StartWhileARunIsStillEndingIsRefusedAndKeepsItsStop) {
    ScriptedLoop thread;
    thread.mayEnd.store(false);
    ASSERT_TRUE(thread.start());
    while (!thread.started.load()) std::this_thread::yield();
    thread.stop();
    // The run has been asked to stop but may still be looping: a second start must neither
    // start a second OS thread on the object nor take the stop back.
    EXPECT_FALSE(thread.start());
    EXPECT_TRUE(thread.isStopRequested());
    thread.mayEnd.store(true);
    thread.join();
    EXPECT_EQ(1, thread.starts.load());
    EXPECT_EQ(1, thread.ends.load());
    // A start that is refused returns false, and one that is accepted returns true.
    EXPECT_TRUE(thread.start()) << "once the run has ended a new one may start";
    thread.stop();
    thread.join();
    EXPECT_EQ(2, thread.starts.load());
}

TEST(LoopingThreadTest, ExceptionFromAHookSkipsOnEndButJoinReturns) {
    RecordingHandler handler;
    ScriptedLoop thread;
    thread.throwAtLoop = 2;
    thread.start();
    thread.join();
    EXPECT_EQ(2, thread.loops.load());
    // The throw skips onEnd, and the state stays Running instead of returning to Idle, yet join
    // still returns.
    EXPECT_EQ(0, thread.ends.load());
    EXPECT_EQ(LoopingThread::Running, thread.state());
    ASSERT_EQ(1u, handler.texts.size());
    EXPECT_EQ("StandardException: loop failed", handler.texts[0]);
}

}  // namespace
}  // namespace vorlan
