// The bar's line for a given width: never longer than the width, the bar filled by the share
// done, and the parts given up in order as the terminal narrows.
#include "tools/common/ProgressBar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vorlan::tools {
namespace {

// Fields not set here keep whatever a default ProgressSample starts them with.
ProgressSample sampleOf(int64_t done, int64_t total, double seconds) {
    ProgressSample sample;
    sample.done = done;
    sample.total = total;
    sample.seconds = seconds;
    return sample;
}

TEST(ProgressBarTest, FitsEveryWidthAndKeepsTheMostWantedParts) {
    // 150 of 300 frames in 5 s: 30 fps, 5 s to go.
    const ProgressSample half = sampleOf(150, 300, 5);
    struct Case {
        int width;
        std::string expected;  // the whole line, or its end when the bar has a width of its own
        bool whole;
    };
    // 42 columns: the percent (5), the counts (16), the rate (10) and the time to go (11); at
    // width 80 the bar gets the other 38, two brackets and 36 cells.
    const std::string tail = "  50%  150/300 frames  30.0 fps  ETA 00:05";
    // From 20 down only the percent sits beside a bar: 20 keeps a bar of 13 cells, 10 and 3 show
    // only "50%", 2 cuts it to "50", and zero or negative widths give nothing.
    const Case cases[] = {
        {200, tail, false}, {80, tail, false}, {20, "[######.......]  50%", true},
        {10, "50%", true},  {3, "50%", true},  {2, "50", true},
        {0, "", true},      {-5, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string line = ProgressBar::text(half, c.width);
        // The max with 0 makes a negative width demand an empty line rather than compare against a
        // negative bound.
        EXPECT_LE(static_cast<int>(line.size()), std::max(c.width, 0)) << line;
        if (c.whole) {
            EXPECT_EQ(c.expected, line);
        } else {
            EXPECT_EQ(static_cast<size_t>(c.width), line.size()) << "the bar takes the room that is left";
            ASSERT_GE(line.size(), c.expected.size());
            EXPECT_EQ(c.expected, line.substr(line.size() - c.expected.size()));
            // The cells are the bar's columns less its two brackets: at width 80, 80 − 42 − 2 =
            // 36.
            const size_t cells = line.size() - c.expected.size() - 2;
            // Half done fills cells / 2 with '#' and the rest with '.', so an odd count gives the
            // extra cell to '.': the width-20 case has 13 cells, 6 '#' and 7 '.'.
            EXPECT_EQ("[" + std::string(cells / 2, '#') + std::string(cells - cells / 2, '.') + "]",
                      line.substr(0, cells + 2));
        }
    }
}

TEST(ProgressBarTest, GivesUpTheTimeToGoThenTheRateThenTheCountsAsTheWidthShrinks) {
    const ProgressSample half = sampleOf(150, 300, 5);
    struct Case {
        int width;
        std::string tail;
    };
    // A part goes once keeping it would leave the bar under 12 columns: 54 − 42 = 12 keeps the
    // time to go and 53 drops it, 43 − 31 = 12 keeps the rate and 42 drops it, 33 − 21 = 12 keeps
    // the counts and 32 drops them.
    const Case cases[] = {
        {54, "  50%  150/300 frames  30.0 fps  ETA 00:05"},
        {53, "  50%  150/300 frames  30.0 fps"},
        {43, "  50%  150/300 frames  30.0 fps"},
        {42, "  50%  150/300 frames"},
        {33, "  50%  150/300 frames"},
        {32, "  50%"},
        {17, "  50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string line = ProgressBar::text(half, c.width);
        EXPECT_EQ(static_cast<size_t>(c.width), line.size()) << line;
        EXPECT_EQ(c.tail, line.substr(line.size() - c.tail.size())) << line;
        // Down to width 17 a bar still leads the line.
        EXPECT_EQ('[', line.front());
    }
}

TEST(ProgressBarTest, ShowsTheStartTheEndAndAnUnknownTotal) {
    struct Case {
        const char* what;
        ProgressSample sample;
        int width;
        std::string line;
    };
    // ETA is --:-- with nothing done, 00:00 at or past the total, and gains hours when needed: 1
    // of 3601 frames in 1 s is 1 fps with 3600 s to go, shown 1:00:00; 310 of 300 still shows 100%
    // and a full bar. With a total of 0 there is no bar, percent or ETA: 42 frames in 2 s is 21.0
    // fps, the rate goes at width 12, and width 4 cuts the counts to "42 f".
    const Case cases[] = {
        {"nothing done, no time passed", sampleOf(0, 300, 0), 60,
         "[...................]   0%  0/300 frames  0.0 fps  ETA --:--"},
        {"all done", sampleOf(300, 300, 10), 60,
         "[################] 100%  300/300 frames  30.0 fps  ETA 00:00"},
        {"more than the total", sampleOf(310, 300, 10), 60,
         "[################] 100%  310/300 frames  31.0 fps  ETA 00:00"},
        {"an hour to go", sampleOf(1, 3601, 1), 60,
         "[................]   0%  1/3601 frames  1.0 fps  ETA 1:00:00"},
        {"unknown total", sampleOf(42, 0, 2), 80, "42 frames  21.0 fps"},
        {"unknown total, narrow", sampleOf(42, 0, 2), 12, "42 frames"},
        {"unknown total, very narrow", sampleOf(42, 0, 2), 4, "42 f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = ProgressBar::text(c.sample, c.width);
        EXPECT_LE(static_cast<int>(line.size()), c.width);
        EXPECT_EQ(c.line, line);
    }
}

TEST(ProgressBarTest, TakesTheWidthFromColumnsWhenNotOnATerminalElseEighty) {
    const char* saved = std::getenv("COLUMNS");
    // Copied at once, because the pointer getenv returns may no longer be valid after the setenv
    // and unsetenv calls below.
    const std::string kept = saved != nullptr ? saved : "";
    // A descriptor that is no terminal: the pipe-less /dev/null answers no window size.
    FILE* null = std::fopen("/dev/null", "w");
    ASSERT_NE(nullptr, null);
    const int descriptor = fileno(null);
    struct Case {
        const char* columns;  // null: unset
        int width;
    };
    // Only a positive number in COLUMNS is taken; unset, empty, not a number, 0 and -3 all give
    // 80.
    const Case cases[] = {{"132", 132}, {"40", 40}, {nullptr, 80}, {"", 80},
                          {"wide", 80}, {"0", 80},  {"-3", 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns == nullptr ? "(unset)" : c.columns);
        if (c.columns == nullptr) {
            ::unsetenv("COLUMNS");
        } else {
            ::setenv("COLUMNS", c.columns, 1);
        }
        EXPECT_EQ(c.width, ProgressBar::terminalWidth(descriptor));
    }
    std::fclose(null);
    // Puts COLUMNS back as it was before the test, or unsets it if it was unset.
    if (saved != nullptr) {
        ::setenv("COLUMNS", kept.c_str(), 1);
    } else {
        ::unsetenv("COLUMNS");
    }
}

}  // namespace
}  // namespace vorlan::tools
