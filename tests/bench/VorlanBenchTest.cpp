// The recording benchmark as a user runs it: it records what it says it recorded, into a storage
// that verifies, stops at the first refused frame of a small device, cleans up after itself
// unless asked to keep the storage, and ends with its ratio. VORLAN_BENCH_PATH names the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/ConvertedFile.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace vorlan {
namespace {

using testing::ConvertedFile;
using testing::ProgramRun;
using testing::TemporaryDirectory;

constexpr size_t FrameSize = 10000;
constexpr size_t TrailerSize = 28;

ProgramRun runBench(const TemporaryDirectory& directory, const std::vector<std::string>& arguments) {
    return ProgramRun::run(VORLAN_BENCH_PATH, arguments, directory);
}

bool endsWithRatio(const std::string& out) {
    return std::regex_search(out, std::regex("\nratio [0-9]+\\.[0-9]{2}\n$"));
}

void expectBenchFrames(const ConvertedFile& file, size_t count) {
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    ASSERT_EQ(count, file.frames.size());
    for (size_t k = 0; k < count; ++k) {
        const ConvertedFile::Frame& frame = file.frames[k];
        ASSERT_EQ(FrameSize + TrailerSize, frame.payload.size()) << k;
        EXPECT_EQ(file.frames[0].header.mediaID() + k, frame.header.mediaID()) << "one item ID each, in order";
        EXPECT_EQ(k, frame.header.keyGroup()) << "group number = frame counter";
        EXPECT_EQ(static_cast<uint8_t>(k), frame.payload[0]) << "each frame carries its own first byte";
        EXPECT_EQ(0xFF, frame.payload[FrameSize]) << "the converter's trailer follows the frame";
        EXPECT_EQ(k * 33, frame.header.timestamp()) << "time stamps k x floor(1000 / 30)";
    }
    EXPECT_EQ(count, file.timeline.size());
}

TEST(VorlanBenchTest, RecordsEveryFrameIntoAStorageThatVerifiesAndEndsWithItsRatio) {
    TemporaryDirectory directory;
    const std::string storage = directory.file("bench.kvf");
    const ProgramRun run = runBench(directory, {"--frames", "300", "--runs", "2", "--keep", "--out", storage});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("frames stored: 300 of 300\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("run 2: storage ")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("ordered page writes alone")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("peak memory: ")) << run.out;
    EXPECT_TRUE(endsWithRatio(run.out)) << run.out;
    EXPECT_FALSE(std::filesystem::exists(storage + ".baseline")) << "the scratch file is removed";
    expectBenchFrames(ConvertedFile(storage), 300);
}

TEST(VorlanBenchTest, StopsAtTheFirstRefusedFrameOfASmallDevice) {
    TemporaryDirectory directory;
    const std::string storage = directory.file("small.kvf");
    // Four 512 KiB pages: the tracks' first pages and room for about a page of frames.
    const std::string deviceSize = std::to_string(4096 + 4 * 524288);
    const ProgramRun run = runBench(
        directory, {"--frames", "1000", "--runs", "1", "--device-size", deviceSize, "--keep", "--out", storage});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::smatch stored = [&] {
        std::smatch match;
        std::regex_search(run.out, match, std::regex("frames stored: ([0-9]+) of 1000 \\(the storage refused"));
        return match;
    }();
    ASSERT_EQ(2u, stored.size()) << run.out;
    const size_t count = std::stoul(stored[1].str());
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 1000u);
    EXPECT_TRUE(endsWithRatio(run.out)) << run.out;
    expectBenchFrames(ConvertedFile(storage), count);
}

TEST(VorlanBenchTest, RemovesItsFilesUnlessKeptAndRefusesBadOptions) {
    TemporaryDirectory directory;
    const std::string storage = directory.file("gone.kvf");
    const ProgramRun run = runBench(directory, {"--frames", "60", "--runs", "1", "--out", storage});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_FALSE(std::filesystem::exists(storage));
    EXPECT_FALSE(std::filesystem::exists(storage + ".baseline"));

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--frames", "ten"}, {"--runs", "0"}, {"--fps", "-1"}, {"--frames"}, {"--bogus", "1"}}) {
        const ProgramRun wrong = runBench(directory, arguments);
        EXPECT_EQ(1, wrong.exitCode) << arguments[0];
        EXPECT_FALSE(wrong.err.empty()) << arguments[0];
    }
    const ProgramRun help = runBench(directory, {"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_NE(std::string::npos, help.out.find("--runs N")) << help.out;
}

}  // namespace
}  // namespace vorlan
