// The stored time of each picture: its own presentation time since the first picture, with the
// stream's rate standing in where a time stamp is missing, and never a time that fails to rise.
#include "app/FrameClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vorlan {
namespace {

constexpr std::nullopt_t None = std::nullopt;

struct ClockCase {
    const char* name;
    int timeBaseNum, timeBaseDen;
    int rateNum, rateDen;
    std::vector<std::optional<int64_t>> pts;
    std::vector<uint64_t> stored;
};

const ClockCase clockCases[] = {
    // 30 fps in the 1/15360 s an mp4 uses: 33.3 ms rounded once per picture, never cut short.
    {"ThirtyInMp4Units", 1, 15360, 30, 1, {0, 512, 1024, 1536, 2048}, {0, 33, 67, 100, 133}},
    {"NtscRate", 1, 30000, 30000, 1001, {0, 1001, 2002, 3003, 4004}, {0, 33, 67, 100, 133}},
    // Counted from the first picture, wherever the container's clock started.
    {"StartsLate", 1, 90000, 25, 1, {900000, 903600, 907200}, {0, 40, 80}},
    {"StartsBeforeZero", 1, 1000, 25, 1, {-80, -40, 0}, {0, 40, 80}},
    // 15 fps, then 60 fps: each picture keeps its own time.
    {"VariableRate", 1, 1000, 60, 1, {0, 67, 133, 200, 217, 233, 250}, {0, 67, 133, 200, 217, 233, 250}},
    // No time stamps: picture index times the exact rate, not a step added up.
    {"NoStampsAtNtscRate", 1, 1000, 30000, 1001, {None, None, None, None, None}, {0, 33, 67, 100, 133}},
    {"StampsMissingInBetween", 1, 1000, 25, 1, {0, None, None, 120, None}, {0, 40, 80, 120, 160}},
    {"StampsOnlyFromTheThirdPicture", 1, 1000, 25, 1, {None, None, 1000, 1040}, {0, 40, 80, 120}},
    // A repeated or slightly earlier stamp is stored 1 ms after the picture before it; the next
    // picture is back at its own time.
    {"RepeatedStamp", 1, 1000, 25, 1, {0, 40, 40, 80}, {0, 40, 41, 80}},
    {"SlightlyEarlierStamp", 1, 1000, 25, 1, {0, 40, 80, 60, 120}, {0, 40, 80, 81, 120}},
    {"EarlierByExactlyTheLimit", 1, 1000, 25, 1, {0, 2000, 1000, 2040}, {0, 2000, 2001, 2040}},
    // A clock that starts again (files joined end to end) goes on one frame after the last picture.
    {"ClockStartsAgain", 1, 1000, 25, 1, {0, 40, 5000, 0, 40}, {0, 40, 5000, 5040, 5080}},
    // Stamps whose distance does not fit in the arithmetic are taken as missing.
    {"AbsurdStamps",
     1,
     25,
     25,
     1,
     {0, std::numeric_limits<int64_t>::max(), 2, std::numeric_limits<int64_t>::min(), 4},
     {0, 40, 80, 120, 160}},
    // A rate above 1000 fps still gives rising times.
    {"RateAboveAThousand", 1, 1000, 5000, 1, {None, None, None}, {0, 1, 2}},
    // Invalid units: 1/1000 s and 25 fps.
    {"InvalidUnits", 0, 0, 0, 0, {0, 40, None}, {0, 40, 80}},
};

class FrameClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FrameClockTest, StoresEachPictureAtItsOwnTimeAndAlwaysRising) {
    const ClockCase& c = GetParam();
    FrameClock clock(c.timeBaseNum, c.timeBaseDen, c.rateNum, c.rateDen);
    std::vector<uint64_t> stored;
    for (const std::optional<int64_t>& pts : c.pts) stored.push_back(clock.next(pts));
    EXPECT_EQ(c.stored, stored);
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameClockTest, ::testing::ValuesIn(clockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

TEST(FrameClockLongRunTest, AMinuteWithoutStampsEndsWhereTheRateSays) {
    struct Case {
        int rateNum, rateDen;
        uint64_t last;  // the time of the minute's last picture
    } cases[] = {
        {30, 1, 59967},        // picture 1799 × 33.33 ms; cut to whole milliseconds per step it was 59367
        {30000, 1001, 59960},  // picture 1797 × 33.37 ms
        {60000, 1001, 59977},  // picture 3595 × 16.68 ms
        {25, 1, 59960},        // picture 1499 × 40 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rateNum) + "/" + std::to_string(c.rateDen));
        FrameClock clock(1, 1000, c.rateNum, c.rateDen);
        const int64_t pictures = int64_t{60} * c.rateNum / c.rateDen;
        uint64_t last = 0;
        for (int64_t k = 0; k < pictures; ++k) last = clock.next(None);
        EXPECT_EQ(c.last, last);
    }
}

}  // namespace
}  // namespace vorlan
