/*
 * Checks the text that tracing and logging produce, read back from a CapturingTraceSink created at
 * the start of each test. The default log handler writes "[LEVEL] Log in thread \"name\"(ID=n):
 * message\tat location" through the trace sink, and a Fatal entry ends the process. setLogHandler
 * swaps the handler and returns the previous one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/DefaultLogHandler.h"
#include "tests/support/CapturingTraceSink.h"
#include "foundation/DefaultUncaughtExceptionHandler.h"
#include "foundation/ILogHandler.h"
#include "foundation/LogLevel.h"
#include "foundation/StderrTraceSink.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/thread/Thread.h"

namespace vorlan {
namespace {

using CapturingSink = testing::CapturingTraceSink;

TEST(TraceTest, FormatsLinesOfAnyLength) {
    CapturingSink sink;
    trace("[%s,%s,%d] stopReason : %d\n", "Recorder", "frameArrived", 12, 3);
    // Two thousand characters come through whole, so trace has no fixed line limit.
    const std::string longText(2000, 'x');
    trace("%s", longText.c_str());
    ASSERT_EQ(2u, sink.lines().size());
    EXPECT_EQ("[Recorder,frameArrived,12] stopReason : 3\n", sink.lines()[0]);
    EXPECT_EQ(longText, sink.lines()[1]);
}

TEST(LogTest, DefaultHandlerLineOnAThreadNotStartedThroughThread) {
    CapturingSink sink;
    getLogHandler()->log(LogLevel::Debug, "overwrite 3 pages", nullptr);
    getLogHandler()->log(LogLevel::Error, "section", "Storage.cpp:12");
    ASSERT_EQ(2u, sink.lines().size());
    // A thread not started through Thread is reported with the name "Null" and ID 0. A null
    // location prints as nothing after "\tat ".
    EXPECT_EQ("[DEBUG] Log in thread \"Null\"(ID=0): overwrite 3 pages\tat \n", sink.lines()[0]);
    EXPECT_EQ("[ERROR] Log in thread \"Null\"(ID=0): section\tat Storage.cpp:12\n", sink.lines()[1]);
}

TEST(LogTest, LevelNames) {
    const struct {
        int32_t level;
        const char* name;
    } cases[] = {{0, "FATAL"}, {1, "ERROR"}, {2, "WARN"}, {3, "INFO"}, {4, "DEBUG"}, {5, "UNKNOWN"},
                 {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
    // Only levels 0 to 4 have names. Any other level, negative ones included, is "UNKNOWN", in the
    // logged line as well.
    for (const auto& c : cases) EXPECT_STREQ(c.name, LogLevel::name(c.level)) << c.level;

    CapturingSink sink;
    getLogHandler()->log(7, "x", nullptr);
    getLogHandler()->log(-1, "y", nullptr);
    EXPECT_EQ("[UNKNOWN] Log in thread \"Null\"(ID=0): x\tat \n", sink.lines().at(0));
    EXPECT_EQ("[UNKNOWN] Log in thread \"Null\"(ID=0): y\tat \n", sink.lines().at(1));
}

TEST(LogTest, NamesTheLoggingThread) {
    struct Logger : Thread {
        Logger() : Thread("recorder") {}
        void run() override { getLogHandler()->log(LogLevel::Info, "hello", nullptr); }
    } logger;
    CapturingSink sink;
    logger.start();
    // Joining before reading the lines ensures the thread has written its entry. The line is
    // searched for because other lines may also be present.
    logger.join();
    std::vector<std::string> lines = sink.lines();
    const std::string expected =
        "[INFO] Log in thread \"recorder\"(ID=" + std::to_string(logger.id()) + "): hello\tat \n";
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), expected));
}

TEST(LogTest, InstalledHandlerReplacesTheDefault) {
    struct Counting : ILogHandler {
        int calls = 0;
        void log(int32_t, const char*, const char*) override { ++calls; }
    } counting;
    EXPECT_EQ(&DefaultLogHandler::instance(), getLogHandler());
    ILogHandler* previous = setLogHandler(&counting);
    // A Fatal entry through the replaced handler does not end the process here, because ending it
    // is the default handler's job.
    getLogHandler()->log(LogLevel::Fatal, "not fatal here", nullptr);
    // Restoring the previous handler keeps later tests on the default.
    setLogHandler(previous);
    EXPECT_EQ(1, counting.calls);
    EXPECT_EQ(&DefaultLogHandler::instance(), getLogHandler());
}

TEST(LogDeathTest, FatalEndsTheProcessAfterTheLine) {
    // The threadsafe style runs the death statement in a freshly started test process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setTraceSink(&StderrTraceSink::instance());
            getLogHandler()->log(LogLevel::Fatal, "journal lost", nullptr);
        },
        "\\[FATAL\\] Log in thread \"Null\"\\(ID=0\\): journal lost");
}

TEST(LogTest, UncaughtExceptionLine) {
    CapturingSink sink;
    Thread thread("converter");
    VorlanException e("VorlanException", "vorlan/Track.cpp", 40, "void vorlan::Track::write()",
                      VorlanError::PageLinkError);
    DefaultUncaughtExceptionHandler::instance().uncaughtException(thread, e);
    ASSERT_EQ(1u, sink.lines().size());
    EXPECT_EQ("Exception in thread \"converter\"(ID=0) VorlanException: PageLink error\tat void "
              "vorlan::Track::write()(vorlan/Track.cpp:40)\n",
              sink.lines()[0]);

    // A thread with a null name prints as empty quotes. rfind from position 0 returns 0 only when
    // the line starts with the expected text.
    Thread unnamed(nullptr);
    DefaultUncaughtExceptionHandler::instance().uncaughtException(unnamed, e);
    EXPECT_EQ(0u, sink.lines().at(1).rfind("Exception in thread \"\"(ID=0) ", 0));
}

}  // namespace
}  // namespace vorlan
