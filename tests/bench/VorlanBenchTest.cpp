// The recording benchmark as a user runs it: it records what it says it recorded, into a storage
// that verifies, stops at the first refused frame of a small device, cleans up after itself
// unless asked to keep the storage, and ends with its ratio. VORLAN_BENCH_PATH names the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// Payload bytes the benchmark writes for each frame. Each stored payload is this plus TrailerSize
// bytes, and the trailer starts with 0xFF (see expectBenchFrames).
constexpr size_t FrameSize = 10000;
constexpr size_t TrailerSize = 28;

// Runs the program named by VORLAN_BENCH_PATH with the given arguments and passes the test's
// temporary directory to ProgramRun::run. The result carries the exit code and the captured stdout
// and stderr text.
ProgramRun runBench(const TemporaryDirectory& directory, const std::vector<std::string>& arguments) {
    return ProgramRun::run(VORLAN_BENCH_PATH, arguments, directory);
}

// The output must end with a newline, "ratio ", a number with exactly two decimals and a final
// newline. Without multiline mode `$` anchors at the very end, so any text after that line fails.
// "ratio-fresh" lines never match, because a space must follow "ratio".
bool endsWithRatio(const std::string& out) {
    return std::regex_search(out, std::regex("\nratio [0-9]+\\.[0-9]{2}\n$"));
}

// Checks a converted storage file against what the benchmark writes: `count` frames, each
// FrameSize + TrailerSize bytes long. An ASSERT that fails here returns from this helper only, so
// the calling test carries on past it.
void expectBenchFrames(const ConvertedFile& file, size_t count) {
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    ASSERT_EQ(count, file.frames.size());
    for (size_t k = 0; k < count; ++k) {
        const ConvertedFile::Frame& frame = file.frames[k];
        ASSERT_EQ(FrameSize + TrailerSize, frame.payload.size()) << k;
        // Item IDs are compared with the first frame's ID, so any starting ID passes as long as
        // the IDs rise by one per frame.
        EXPECT_EQ(file.frames[0].header.mediaID() + k, frame.header.mediaID())
            << "one item ID each, in order";
        EXPECT_EQ(k, frame.header.keyGroup()) << "group number = frame counter";
        // The first payload byte is the frame counter cut to 8 bits, so frame 256 would carry 0
        // again.
        EXPECT_EQ(static_cast<uint8_t>(k), frame.payload[0]) << "each frame carries its own first byte";
        EXPECT_EQ(0xFF, frame.payload[FrameSize]) << "the converter's trailer follows the frame";
        EXPECT_EQ(k * 33, frame.header.timestamp()) << "time stamps k x floor(1000 / 30)";
    }
    // The timeline must also have exactly one entry per frame.
    EXPECT_EQ(count, file.timeline.size());
}

TEST(VorlanBenchTest, RecordsEveryFrameIntoAStorageThatVerifiesAndEndsWithItsRatio) {
    TemporaryDirectory directory;
    const std::string storage = directory.file("bench.kvf");
    // --keep leaves bench.kvf in place, so the frame check at the end can read it.
    const ProgramRun run =
        runBench(directory, {"--frames", "300", "--runs", "2", "--keep", "--out", storage});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("frames stored: 300 of 300\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("run 2: storage ")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("a page at a time, synchronously")) << run.out;
    // The ratio-fresh line must appear somewhere in the output, but only the plain ratio line may
    // end it.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nratio-fresh [0-9]+\\.[0-9]{2}\n"))) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("peak memory: ")) << run.out;
    EXPECT_TRUE(endsWithRatio(run.out)) << run.out;
    // Even with --keep, the .baseline scratch file beside the storage must be gone.
    EXPECT_FALSE(std::filesystem::exists(storage + ".baseline")) << "the scratch file is removed";
    expectBenchFrames(ConvertedFile(storage), 300);
}

TEST(VorlanBenchTest, StopsAtTheFirstRefusedFrameOfASmallDevice) {
    TemporaryDirectory directory;
    const std::string storage = directory.file("small.kvf");
    // Four 512 KiB pages: the tracks' first pages and room for about a page of frames.
    const std::string deviceSize = std::to_string(4096 + 4 * 524288);
    const ProgramRun run = runBench(directory, {"--frames", "1000", "--runs", "1", "--device-size",
                                                deviceSize, "--keep", "--out", storage});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // An immediately invoked lambda, so that `stored` can be const. The match holds iterators into
    // run.out, which outlives it. When nothing matches, the result is empty and the size check
    // below fails.
    const std::smatch stored = [&] {
        std::smatch match;
        std::regex_search(run.out, match,
                          std::regex("frames stored: ([0-9]+) of 1000 \\(the storage refused"));
        return match;
    }();
    // A size of 2 means the whole match plus the one captured count.
    ASSERT_EQ(2u, stored.size()) << run.out;
    const size_t count = std::stoul(stored[1].str());
    // The count must lie between 1 and 999: some frames fit before the device was full, but not
    // all of them.
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 1000u);
    EXPECT_TRUE(endsWithRatio(run.out)) << run.out;
    // The storage must hold exactly the number of frames reported, each one intact, even though
    // the last write was refused.
    expectBenchFrames(ConvertedFile(storage), count);
}

TEST(VorlanBenchTest, RemovesItsFilesUnlessKeptAndRefusesBadOptions) {
    TemporaryDirectory directory;
    const std::string storage = directory.file("gone.kvf");
    // Without --keep, both the storage and its .baseline file must be removed after a successful
    // run.
    const ProgramRun run = runBench(directory, {"--frames", "60", "--runs", "1", "--out", storage});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_FALSE(std::filesystem::exists(storage));
    EXPECT_FALSE(std::filesystem::exists(storage + ".baseline"));

    // Each argument set is malformed in its own way: a non-number, a zero run count, a negative
    // rate, an option missing its value, and an unknown option. Each must end with exit status 2
    // and some text on stderr. The first vector's type is written out so that the braced list has
    // an element type.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--frames", "ten"},
                                                      {"--runs", "0"},
                                                      {"--fps", "-1"},
                                                      {"--frames"},
                                                      {"--bogus", "1"}}) {
        const ProgramRun wrong = runBench(directory, arguments);
        // arguments[0] labels the failure; no set in the list is empty.
        EXPECT_EQ(2, wrong.exitCode) << arguments[0];
        EXPECT_FALSE(wrong.err.empty()) << arguments[0];
    }
    const ProgramRun help = runBench(directory, {"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_NE(std::string::npos, help.out.find("--runs N")) << help.out;
}

// The conventions every tool shares: --version, -h, sizes with units given as --opt=value,
// -n before an existing output, --progress blocks and a quiet run.
TEST(VorlanBenchTest, CommandLineConventions) {
    TemporaryDirectory directory;
    const std::string storage = directory.file("bench.kvf");
    const std::string taken = directory.file("taken.kvf");
    // The existing file that the -n case must leave alone. Its contents are checked after all the
    // cases have run.
    std::ofstream(taken) << "keep me";
    const std::vector<std::string> small = {"--frames", "30", "--runs", "1", "--out", storage};
    // Puts the extra options before the shared small-run options, which end with --out storage.
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), small.begin(), small.end());
        return more;
    };
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;  // a text the output must contain
        std::string err;  // a text the errors must contain; "" when they must be empty
    };
    // Exit status 2 marks option errors and 1 the refused overwrite. The -n case builds its own
    // argument list so that --out names the existing file rather than `storage`.
    const Case cases[] = {
        {"version", {"--version"}, 0, "vorlan-bench " KAVRION_VERSION "\n", ""},
        {"short help", {"-h"}, 0, "\nExit status:\n  0    measured\n", ""},
        {"sizes with units", with({"--frame-size=4K", "--device-size", "64M"}), 0,
         "frames stored: 30 of 30\n", ""},
        {"decimal units", with({"--frame-size", "4KB", "--device-size=64MB"}), 0, "frames stored: 30 of 30\n",
         ""},
        {"quiet", with({"--loglevel=quiet"}), 0, "\nratio ", ""},
        {"a size of 0", with({"--frame-size", "0"}), 2, "",
         "vorlan-bench: --frame-size: 0: a size must be above 0\n"},
        {"a fraction", with({"--device-size=1.5G"}), 2, "", "--device-size: 1.5G: a size is a whole number"},
        {"a negative size", with({"--device-size=-1G"}), 2, "",
         "--device-size: -1G: a size cannot be negative"},
        {"an unknown unit", with({"--frame-size", "4X"}), 2, "", "--frame-size: 4X: unknown unit \"X\""},
        {"too large", with({"--device-size", "99999999999G"}), 2, "",
         "--device-size: 99999999999G: too large"},
        {"an unknown option", with({"--fast"}), 2, "",
         "vorlan-bench: The following argument was not expected: --fast\n"
         "Usage: vorlan-bench [options]\n"
         "Try 'vorlan-bench --help' for more information.\n"},
        {"-n and -y", with({"-ny"}), 2, "", "vorlan-bench: --overwrite excludes --no-overwrite"},
        {"-n before an existing output",
         {"-n", "--frames", "30", "--runs", "1", "--out", taken},
         1,
         "",
         "vorlan-bench: " + taken + ": exists; not replaced (-n)\n"},
        {"a progress file that cannot be made", with({"--progress", directory.file("no/such/file")}), 2, "",
         "vorlan-bench: --progress: " + directory.file("no/such/file") + ": No such file or directory\n"},
    };
    // SCOPED_TRACE adds c.what to every failure reported inside this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runBench(directory, c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        // An empty c.out always passes, because find of an empty string returns 0.
        EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
        // An empty c.err, by contrast, demands that nothing at all was written to stderr.
        if (c.err.empty()) {
            EXPECT_EQ("", run.err);
        } else {
            EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
        }
    }
    // Read back only after all the cases, so any case that wrongly replaced the file would show
    // here.
    std::ifstream kept(taken);
    EXPECT_EQ("keep me", std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()))
        << "-n leaves the file as it was";

    // Progress blocks on stdout, beside the report; the last block ends the run's progress.
    const ProgramRun progress =
        runBench(directory, {"--progress", "-", "--frames=30", "--runs=2", "--out", storage});
    ASSERT_EQ(0, progress.exitCode) << progress.err;
    // The last "progress=" marks the final block. It must read "progress=end\n" (13 characters),
    // and no other block may follow it.
    const size_t end = progress.out.rfind("progress=");
    ASSERT_NE(std::string::npos, end) << progress.out;
    EXPECT_EQ("progress=end\n", progress.out.substr(end, 13));
    EXPECT_EQ(std::string::npos, progress.out.find("progress=", end + 1));
    // Searching backward from that point finds where the final block's frame line starts.
    const size_t block = progress.out.rfind("frame=", end);
    ASSERT_NE(std::string::npos, block);
    // find from `block`, minus `block`, is 0 only when the block starts with this text; a miss
    // gives npos - block, which is not 0. Two runs of 30 frames add up to 60.
    EXPECT_EQ(0u, progress.out.find("frame=60\ntotal_frames=60\nfps=", block) - block) << "two runs of 30";
    // The progress blocks share stdout with the report, yet the ratio line must still come last.
    EXPECT_TRUE(endsWithRatio(progress.out)) << progress.out;
}

}  // namespace
}  // namespace vorlan
