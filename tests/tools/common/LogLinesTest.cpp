// The engine's and FFmpeg's lines on a tool's stderr: each with its own prefix, filtered by the
// tool's level, and gone again once the tool's log objects are.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "foundation/ILogHandler.h"
#include "foundation/LogLevel.h"
#include "foundation/Trace.h"
#include "tests/support/TemporaryDirectory.h"
#include "tools/common/EngineLog.h"
#include "tools/common/FFmpegLog.h"

namespace vorlan::tools {
namespace {

using testing::TemporaryDirectory;
using Level = Verbosity::Level;

// A file that stands in for stderr.
class CaughtLines {
public:
    // _path is built from _directory, so the directory must already exist when this runs; the
    // member order below guarantees it.
    CaughtLines() : _path(_directory.file("stderr.txt")) {
        // O_TRUNC empties the file for each new CaughtLines, and O_APPEND puts every write at the
        // end whatever the descriptor's offset; this descriptor is what the log objects below
        // write to in place of stderr.
        _descriptor = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    }
    // Only the descriptor is closed here; a destructor's body runs before its members are
    // destroyed, so the file is closed before the temporary directory goes.
    ~CaughtLines() { ::close(_descriptor); }
    int descriptor() const { return _descriptor; }
    // Reads the whole file again from its path on each call, so a later call also sees lines
    // written since an earlier one.
    std::string text() const {
        std::ifstream in(_path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    // Must stay declared before _path: members are built in declaration order, and _path's
    // initializer asks this directory for the file name.
    TemporaryDirectory _directory;
    std::string _path;
    int _descriptor = -1;
};

TEST(LogLinesTest, TheEnginesLinesArePrefixedAndFilteredByLevel) {
    struct Case {
        Level level;
        std::string expected;
    };
    // Each level shows its own lines and all more severe ones, so each expected text extends the
    // one above; only Debug adds the two trace lines, since KAVRION_TRACE is unset below.
    const Case cases[] = {
        {Level::Quiet, ""},
        {Level::Error, "vorlan: [ERROR] table lost\n"},
        {Level::Warning, "vorlan: [ERROR] table lost\nvorlan: [WARN] clock moved\n"},
        {Level::Info, "vorlan: [ERROR] table lost\nvorlan: [WARN] clock moved\nvorlan: [INFO] opened\n"},
        {Level::Debug,
         "vorlan: [ERROR] table lost\nvorlan: [WARN] clock moved\nvorlan: [INFO] opened\n"
         "vorlan: [DEBUG] page 7 at Track.cpp:12\nvorlan: trace one\nvorlan: trace two\n"},
    };
    ::unsetenv("KAVRION_TRACE");
    for (const Case& c : cases) {
        SCOPED_TRACE(Verbosity::name(c.level));
        CaughtLines caught;
        {
            EngineLog log(c.level, caught.descriptor());
            // A null or empty location adds nothing to the line, while a location is appended as "
            // at Track.cpp:12", as the Debug case expects.
            getLogHandler()->log(LogLevel::Error, "table lost", nullptr);
            getLogHandler()->log(LogLevel::Warn, "clock moved", "");
            getLogHandler()->log(LogLevel::Info, "opened", nullptr);
            getLogHandler()->log(LogLevel::Debug, "page 7", "Track.cpp:12");
            // One trace call with two newline-ended lines gives two lines, each with its own
            // prefix.
            trace("trace one\ntrace two\n");
        }
        // Checked after the inner block, once the EngineLog has been destroyed.
        EXPECT_EQ(c.expected, caught.text());
        // With the log gone, trace output must no longer reach the file, so its text stays exactly
        // as it was.
        trace("after the log is gone\n");
        EXPECT_EQ(c.expected, caught.text()) << "the previous sink is back";
    }
}

// KAVRION_TRACE set to 1 lets trace lines through at Warning, below the Debug level they otherwise
// need; Quiet still prints nothing.
TEST(LogLinesTest, KavrionTraceShowsTheTraceUnlessQuiet) {
    ::setenv("KAVRION_TRACE", "1", 1);
    for (const Level level : {Level::Quiet, Level::Warning}) {
        SCOPED_TRACE(Verbosity::name(level));
        CaughtLines caught;
        {
            EngineLog log(level, caught.descriptor());
            // The arguments are printf-style: "page %u" with 9 becomes "vorlan: page 9".
            trace("page %u\n", 9u);
        }
        EXPECT_EQ(level == Level::Quiet ? "" : "vorlan: page 9\n", caught.text());
    }
    ::unsetenv("KAVRION_TRACE");
}

TEST(LogLinesTest, FfmpegsLinesArePrefixedFilteredAndJoinedFromTheirPieces) {
    struct Case {
        Level level;
        std::string expected;
    };
    // AV_LOG_ERROR, WARNING, INFO and DEBUG show from Error, Warning, Info and Debug up; the two
    // INFO pieces make one line, and the unended DEBUG piece still shows, with a newline added,
    // once the FFmpegLog is gone.
    const Case cases[] = {
        {Level::Quiet, ""},
        {Level::Error, "ffmpeg: broken 1\n"},
        {Level::Warning, "ffmpeg: broken 1\nffmpeg: odd\n"},
        {Level::Info, "ffmpeg: broken 1\nffmpeg: odd\nffmpeg: stream #0 in two pieces\n"},
        {Level::Debug,
         "ffmpeg: broken 1\nffmpeg: odd\nffmpeg: stream #0 in two pieces\nffmpeg: detail\n"
         "ffmpeg: unended\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Verbosity::name(c.level));
        CaughtLines caught;
        {
            FFmpegLog log(c.level, caught.descriptor());
            av_log(nullptr, AV_LOG_ERROR, "broken %d\n", 1);
            av_log(nullptr, AV_LOG_WARNING, "odd\n");
            // No newline here: this piece is held and joined with the next into "ffmpeg: stream #0
            // in two pieces".
            av_log(nullptr, AV_LOG_INFO, "stream #0 ");
            av_log(nullptr, AV_LOG_INFO, "in two pieces\n");
            av_log(nullptr, AV_LOG_DEBUG, "detail\n");
            av_log(nullptr, AV_LOG_DEBUG, "unended");
        }
        EXPECT_EQ(c.expected, caught.text());
    }
}

}  // namespace
}  // namespace vorlan::tools
