// kavrion-convert killed with SIGKILL at many points of its run, then vorlan-repair on what it
// left: every storage is repaired (or needs nothing), verifies with vorlan-info, and keeps every
// frame but those of about the last second before the kill, since the recorder makes the tracks
// durable once a second.
//
// How far the converter got is read from its progress lines (stderr is a pipe: plain lines, each
// with the count of decoded pictures), timed as they arrive. A picture is counted before it is
// encoded and recorded, so a line that says N vouches for N - 1 recorded frames. The bound
// asserted: the repaired storage holds at least N - 1 frames for every line (N) that arrived
// 1.5 s or more before the kill. That is the once-a-second flush plus half a second for the
// frame in flight and the flush's own writes; a line that arrived late only weakens the bound.
//
// A kill that lands before the storage is formatted leaves no file, a file of one byte, or a
// file without a valid super block: vorlan-repair then exits 1 and leaves the file alone. That is
// accepted only when no line had counted a picture yet, as pictures are decoded only once the
// output is formatted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ConvertedFile.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VideoFixture.h"

namespace vorlan {
namespace {

using testing::ConvertedFile;
using testing::ProgramRun;
using testing::RecordedStorage;
using testing::TemporaryDirectory;
using testing::VideoFixture;
using Clock = std::chrono::steady_clock;

// The plain build takes at least 100; a sanitized one converts more slowly.
constexpr int KillPoints = KAVRION_SANITIZED ? 40 : 100;
// How long before the kill a progress line must have arrived for its frames to be asserted kept.
constexpr double DurableAfterSeconds = 1.5;
constexpr std::chrono::milliseconds ProgramLimit(120000);

struct ProgressLine {
    double at = 0;  // seconds from the start of the run to the line's arrival
    int frames = 0;
    bool afterKill = false;  // read from the pipe only after the kill: written before it, time unknown
};

struct KilledRun {
    std::vector<ProgressLine> lines;
    double killedAt = -1;  // seconds from the start; -1 when the run ended before the kill
    int total = 0;         // frames the converter expects, as its lines say
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void takeLines(std::string& pending, KilledRun& run, double at, bool afterKill) {
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        int percent = 0;
        ProgressLine progress;
        if (std::sscanf(line.c_str(), "progress: %d%% (%d/%d frames", &percent, &progress.frames,
                        &run.total) == 3) {
            progress.at = at;
            progress.afterKill = afterKill;
            run.lines.push_back(progress);
        }
    }
}

// Runs kavrion-convert on `input` into `output` and kills it `delay` seconds after it was
// started, unless it ended before.
KilledRun convertAndKill(const std::string& input, const std::string& output, double delay) {
    KilledRun run;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        // Plain progress lines are written from the info level up.
        ::execl(KAVRION_CONVERT, KAVRION_CONVERT, "--loglevel=info", input.c_str(), output.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    if (child < 0) {
        ::close(pipeEnds[0]);
        ADD_FAILURE() << "no child";
        return run;
    }
    const Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    std::string pending;
    bool killed = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!killed && now >= deadline) {
            ::kill(child, SIGKILL);
            killed = true;
            run.killedAt = secondsSince(start);
        }
        const int wait =
            killed ? 1000
                   : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        pollfd readable{pipeEnds[0], POLLIN, 0};
        if (::poll(&readable, 1, wait) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        pending.append(chunk, static_cast<size_t>(got));
        takeLines(pending, run, killed ? run.killedAt : secondsSince(start), killed);
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) run.killedAt = -1;
    return run;
}

// The frames the repaired storage must hold: see the comment at the top.
int durableBound(const KilledRun& run) {
    int bound = 0;
    for (const ProgressLine& line : run.lines) {
        if (!line.afterKill && line.at <= run.killedAt - DurableAfterSeconds)
            bound = std::max(bound, line.frames - 1);
    }
    return bound;
}

// The seconds from start at which the converter had counted `frames` pictures, from the lines
// before the kill (linearly between two lines; past the last one at `rate`).
double timeOfFrames(const KilledRun& run, int frames, double rate) {
    const ProgressLine* before = nullptr;
    for (const ProgressLine& line : run.lines) {
        if (line.afterKill) break;
        if (line.frames >= frames) {
            if (before == nullptr || line.frames == before->frames) return line.at;
            return before->at +
                   (line.at - before->at) * (frames - before->frames) / (line.frames - before->frames);
        }
        before = &line;
    }
    if (before == nullptr) return 0;
    return before->at + (frames - before->frames) / rate;
}

// The pictures counted when the kill came: the last line before it, and the rate since.
double framesAtKill(const KilledRun& run, double rate) {
    double frames = 0;
    for (const ProgressLine& line : run.lines) {
        frames = std::max<double>(
            frames, line.afterKill ? line.frames : line.frames + (run.killedAt - line.at) * rate);
    }
    return std::min<double>(frames, run.total);
}

class KillRecoveryTest : public ::testing::Test {
protected:
    TemporaryDirectory _directory;
};

TEST_F(KillRecoveryTest, AConversionKilledAnywhereIsRepairedKeepingAllButAboutTheLastSecond) {
    // Noise makes frames large enough that about two pages reach the file between flushes:
    // kills then find chains that were extended or split after the last flush.
    const std::string input = _directory.file("clip.mp4");
    ASSERT_TRUE(
        VideoFixture::make(input,
                           "-f lavfi -i "
                           "\"testsrc=size=160x120:rate=25:duration=12,noise=alls=60:allf=t\" -c:v libx264 "
                           "-preset ultrafast"));

    // A whole run first: how long it takes, how fast it goes, that the fixture converts.
    const std::string whole = _directory.file("whole.kvf");
    const KilledRun reference = convertAndKill(input, whole, 600);
    ASSERT_EQ(-1, reference.killedAt) << "the whole run ends by itself";
    ASSERT_FALSE(reference.lines.empty());
    ASSERT_EQ(reference.total, reference.lines.back().frames);
    const ConvertedFile converted(whole);
    ASSERT_EQ(static_cast<size_t>(reference.total), converted.frames.size());
    const uint64_t firstID = converted.frames.front().header.mediaID();
    const double length = reference.lines.back().at;
    const auto first = std::find_if(reference.lines.begin(), reference.lines.end(),
                                    [](const ProgressLine& line) { return line.frames > 0; });
    ASSERT_NE(reference.lines.end(), first);
    const double rate = (reference.total - first->frames) / std::max(0.001, length - first->at);
    ASSERT_GT(length, 2.5) << "the run spans several of the once-a-second flushes";
    std::filesystem::remove(whole);

    // Kills from the very start (before the output exists) to well past the second flush,
    // closer together early on: every kill costs a run up to it.
    const double latest = std::min(0.9 * length, 2.8);
    int kills = 0;
    int repaired = 0;
    int sound = 0;
    int noFile = 0;
    int noSuperBlock = 0;
    int bounded = 0;  // kills with frames counted long enough before them to be asserted kept
    int largestBound = 0;
    double worstSeconds = 0;
    double worstFrames = 0;
    double lastKill = 0;
    for (int point = 0; point < KillPoints; ++point) {
        SCOPED_TRACE("kill point " + std::to_string(point));
        const double fraction = static_cast<double>(point) / (KillPoints - 1);
        const double delay = latest * fraction * fraction;
        const std::string output = _directory.file("killed.kvf");
        std::filesystem::remove(output);

        KilledRun run = convertAndKill(input, output, delay);
        // A run killed before its first line did not say how many frames it expects.
        run.total = reference.total;
        if (run.killedAt < 0) continue;  // it ended first: no kill to repair after
        ++kills;
        lastKill = std::max(lastKill, run.killedAt);
        const bool counted = std::any_of(run.lines.begin(), run.lines.end(),
                                         [](const ProgressLine& line) { return line.frames > 0; });
        if (!std::filesystem::exists(output)) {
            EXPECT_FALSE(counted) << "pictures were decoded, but the output does not exist";
            ++noFile;
            continue;
        }
        const std::vector<uint8_t> before = RecordedStorage::contents(output);
        const ProgramRun repair = ProgramRun::run(VORLAN_REPAIR_PATH, {output}, _directory, ProgramLimit);
        ASSERT_FALSE(repair.timedOut);
        if (repair.exitCode == 1 && !counted) {
            EXPECT_TRUE(before == RecordedStorage::contents(output)) << "a refused file is left as it was";
            ++noSuperBlock;
            continue;
        }
        ASSERT_EQ(0, repair.exitCode) << "killed at " << run.killedAt << " s\n" << repair.out << repair.err;
        if (repair.out.find(": nothing to repair") != std::string::npos) {
            ++sound;
        } else {
            ++repaired;
        }
        const ProgramRun verified =
            ProgramRun::run(VORLAN_INFO_PATH, {"--verify", output}, _directory, ProgramLimit);
        ASSERT_EQ(0, verified.exitCode) << "killed at " << run.killedAt << " s\n"
                                        << verified.out << verified.err;

        const ConvertedFile storage(output);
        ASSERT_TRUE(storage.opened);
        EXPECT_EQ("", storage.fault);
        const int kept = static_cast<int>(storage.frames.size());
        EXPECT_EQ(storage.frames.size(), storage.timeline.size()) << "every frame kept is indexed";
        for (int i = 0; i < kept; ++i) {
            const ConvertedFile::Frame& frame = storage.frames[static_cast<size_t>(i)];
            ASSERT_EQ(firstID + static_cast<uint64_t>(i), frame.header.mediaID())
                << "the frames are kept from the first on";
            ASSERT_EQ(frame.header.dataSize() + frame.header.extraSize(), frame.payload.size())
                << "frame " << i;
        }
        const int bound = durableBound(run);
        if (bound > 0) ++bounded;
        largestBound = std::max(largestBound, bound);
        EXPECT_GE(kept, bound) << "killed at " << run.killedAt << " s; the lines before:\n"
                               <<
            [&] {
                std::string text;
                for (const ProgressLine& line : run.lines) {
                    text += std::to_string(line.at) + " s: " + std::to_string(line.frames) +
                            (line.afterKill ? " (read after the kill)\n" : "\n");
                }
                return text;
            }();
        EXPECT_LE(kept, run.total);

        // What was lost, estimated from the lines: the pictures counted up to the kill, and the
        // time between the kill and the counting of the last picture kept.
        if (counted) {
            const double lostSeconds = run.killedAt - timeOfFrames(run, kept + 1, rate);
            const double lostFrames = framesAtKill(run, rate) - kept;
            worstSeconds = std::max(worstSeconds, lostSeconds);
            worstFrames = std::max(worstFrames, lostFrames);
        }
    }
    EXPECT_GE(kills, KillPoints * 9 / 10) << "nearly every point lands inside a run";
    EXPECT_GT(repaired, 0) << "some kills leave a storage that needs the repair";
    std::printf(
        "[ kill test ] %d kills of kavrion-convert (SIGKILL, 0 to %.1f s into runs of %.1f s, %d frames at "
        "%.0f fps): %d repaired, %d sound as left, %d before the output existed, %d before it held a "
        "storage; every frame counted %.1f s before the kill kept (checked on %d kills, up to %d frames); "
        "worst loss about %.0f frames, %.2f s\n",
        kills, lastKill, length, reference.total, rate, repaired, sound, noFile, noSuperBlock,
        DurableAfterSeconds, bounded, largestBound, worstFrames, worstSeconds);
}

}  // namespace
}  // namespace vorlan
