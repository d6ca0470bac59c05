// Where a run's progress goes for each level, on a terminal and off one: the bar redrawn in place
// and ended by a newline, plain lines from info up, nothing at quiet; the --progress file gets its
// blocks whatever the level, the last one ending the run.
#include "tools/common/ProgressReporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/TemporaryDirectory.h"

namespace vorlan::tools {
namespace {

using testing::TemporaryDirectory;
using Level = Verbosity::Level;

struct Shown {
    std::string err;
    std::string blocks;
};

// Two updates (the second comes too soon to be drawn on a terminal) and the end of a run of 10.
Shown runOf(Level level, bool terminal) {
    TemporaryDirectory directory;
    const std::string path = directory.file("progress.txt");
    ProgressFile file;
    EXPECT_EQ(std::nullopt, file.open(path));
    ::testing::internal::CaptureStderr();
    {
        ProgressReporter progress(level, &file, terminal);
        progress.update(0, 10, 0);
        progress.update(5, 10, 200);
        progress.finish(10, 10, 400);
    }
    Shown shown;
    shown.err = ::testing::internal::GetCapturedStderr();
    std::ifstream in(path);
    shown.blocks = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return shown;
}

TEST(ProgressReporterTest, ShowsTheBarOrLinesAsTheLevelAndTheTerminalAllow) {
    ::setenv("COLUMNS", "50", 1);
    struct Case {
        Level level;
        bool terminal;
        std::vector<std::string> parts;  // in this order on stderr; none: stderr stays empty
    };
    const Case cases[] = {
        {Level::Quiet, true, {}},
        {Level::Error,
         true,
         {"\r[", "]   0%  0/10 frames", "\033[K", "\r[##", "] 100%  10/10 frames", "\033[K\n"}},
        {Level::Debug, true, {"\r[", "]   0%", "\033[K", "] 100%", "\033[K\n"}},
        {Level::Quiet, false, {}},
        {Level::Warning, false, {}},
        {Level::Info,
         false,
         {"progress: 0% (0/10 frames, ", "progress: 50% (5/10 frames, ", "progress: 100% (10/10 frames, "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Verbosity::name(c.level)) + (c.terminal ? " on a terminal" : " off one"));
        const Shown shown = runOf(c.level, c.terminal);
        size_t at = 0;
        for (const std::string& part : c.parts) {
            const size_t found = shown.err.find(part, at);
            ASSERT_NE(std::string::npos, found) << part << " in " << shown.err;
            at = found + part.size();
        }
        if (c.parts.empty()) {
            EXPECT_EQ("", shown.err);
        }
        if (c.terminal && !c.parts.empty()) {
            EXPECT_EQ('\n', shown.err.back()) << "the bar's line is ended";
            for (size_t line = shown.err.find('\r'); line != std::string::npos;
                 line = shown.err.find('\r', line + 1)) {
                const size_t end = shown.err.find('\033', line);
                EXPECT_LE(end - line - 1, 49u) << "one column short of the width";
            }
        }
        // The file has its first block and its last whatever stderr shows.
        EXPECT_EQ(0u, shown.blocks.find("frame=0\ntotal_frames=10\n")) << shown.blocks;
        const std::string last = shown.blocks.substr(shown.blocks.rfind("frame="));
        EXPECT_EQ(0u, last.find("frame=10\ntotal_frames=10\nfps=")) << last;
        EXPECT_NE(std::string::npos, last.find("\npercent=100.0\nout_time_us=400000\nout_time_ms=400\n"
                                               "out_time=00:00:00.400000\nprogress=end\n"))
            << last;
    }
    ::unsetenv("COLUMNS");
}

}  // namespace
}  // namespace vorlan::tools
