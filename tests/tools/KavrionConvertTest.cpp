// kavrion-convert as a user runs it: arguments, exit codes, what it prints, what it refuses, and
// Ctrl-C in the middle of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ConvertedFile.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VideoFixture.h"

namespace vorlan {
namespace {

using testing::ConvertedFile;
using testing::TemporaryDirectory;
using testing::VideoFixture;

// status stays -1 when the program could not be started or did not exit normally.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// One input clip is shared by the whole suite, while each test gets its own directory for outputs
// and captured stderr.
class KavrionConvertTest : public ::testing::Test {
protected:
    // The clip is made once per suite, because each ffmpeg run costs time.
    static void SetUpTestSuite() {
        _shared = new TemporaryDirectory();
        _input = _shared->file("clip.mp4");
        ASSERT_TRUE(
            VideoFixture::make(_input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264"));
    }
    // Deleting the shared directory also removes the clip.
    static void TearDownTestSuite() {
        delete _shared;
        _shared = nullptr;
    }

    // Standard output comes back through the pipe, while stderr goes to a file in the test's
    // directory that is read afterwards. Each call overwrites that file.
    Result run(const std::string& args) {
        Result result;
        const std::string errPath = _directory.file("stderr.txt");
        result.out = VideoFixture::run(
            std::string(KAVRION_CONVERT) + " " + args + " 2>" + VideoFixture::quote(errPath), &result.status);
        const std::vector<uint8_t> err = VideoFixture::readFile(errPath);
        result.err.assign(err.begin(), err.end());
        return result;
    }

    static std::string q(const std::string& text) { return VideoFixture::quote(text); }

    static TemporaryDirectory* _shared;
    static std::string _input;
    TemporaryDirectory _directory;
};

TemporaryDirectory* KavrionConvertTest::_shared = nullptr;
std::string KavrionConvertTest::_input;

// stat succeeds for any kind of entry, including directories and FIFOs.
bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

TEST_F(KavrionConvertTest, TheCommandLineFollowsTheUsualConventions) {
    const struct {
        std::string args;
        int status;
        const char* out;  // in stdout
        const char* err;  // in stderr
    } cases[] = {
        {"--version", 0, "kavrion-convert " KAVRION_VERSION "\n", ""},
        {"-h", 0, "Usage: kavrion-convert [options] INPUT OUTPUT", ""},
        {"--help", 0, "  5    the storage is full, or the video cannot fit it", ""},
        {"", 2, "", "Try 'kavrion-convert --help'"},
        {"only-one-argument", 2, "", "OUTPUT"},
        {"--bogus a b", 2, "", "--bogus"},
        {"a b c", 2, "", "Try 'kavrion-convert --help'"},
        {"--device-size", 2, "", "--device-size"},
        {"--device-size -5 a b", 2, "", "--device-size"},
        {"--device-size=0 a b", 2, "", "--device-size"},
        {"--device-size=12Q a b", 2, "", "--device-size"},
        {"-y -n a b", 2, "", "excludes"},
        {"--split --keep-partial a b", 2, "", "excludes"},
        {"-yn a b", 2, "", "excludes"},
        {"--loglevel=loud a b", 2, "", "--loglevel"},
        {"--progress " + q(_directory.file("no-such-folder/p.txt")) + " a b", 2, "",
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result result = run(c.args);
        EXPECT_EQ(c.status, result.status) << result.err;
        // find of an empty string returns 0, so an empty expected text accepts any output and only
        // the status counts.
        EXPECT_NE(std::string::npos, result.out.find(c.out)) << result.out;
        EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    }
}

TEST_F(KavrionConvertTest, ConvertsPrintsTheDurationAndNamesTheOutputLikeTheDialog) {
    // The output is named without an extension, and the converter is expected to add .kvf.
    const Result result = run(q(_input) + " " + q(_directory.file("clip")));
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("Duration: 00 : 00 : 02")) << result.out;
    // 25 frames a second for 2 seconds gives 50 frames.
    EXPECT_NE(std::string::npos, result.out.find("Stored 50 frames")) << result.out;
    EXPECT_TRUE(result.err.empty()) << "stderr is no terminal: no bar, and no progress lines by default\n"
                                    << result.err;
    const ConvertedFile file(_directory.file("clip.kvf"));
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(50u, file.frames.size());

    // Combined short flags, --opt=value and a size with its unit.
    const Result upper = run("-qy --device-size=64M " + q(_input) + " " + q(_directory.file("clip.KVF")));
    EXPECT_EQ(0, upper.status);
    EXPECT_TRUE(upper.out.empty()) << upper.out;
    EXPECT_TRUE(upper.err.empty()) << upper.err;
    // An upper-case .KVF does not count as the extension, so .kvf is added again.
    EXPECT_TRUE(exists(_directory.file("clip.KVF.kvf")));
    // 64 << 20 is 67108864; divided by 524288 that gives 128, and one less is 127.
    EXPECT_EQ((64ull << 20) / 524288 - 1, ConvertedFile(_directory.file("clip.KVF.kvf")).pageCount);
}

TEST_F(KavrionConvertTest, ProgressGoesToAFileOrStdoutInBlocksAndToStderrAsLinesAtInfo) {
    // A dash sends the progress blocks to standard output.
    const Result blocks = run("--progress - " + q(_input) + " " + q(_directory.file("p.kvf")));
    EXPECT_EQ(0, blocks.status) << blocks.err;
    EXPECT_EQ(std::string::npos, blocks.out.find("Stored")) << "stdout holds the blocks only";
    EXPECT_NE(std::string::npos, blocks.out.find("total_frames=50\n")) << blocks.out;
    const size_t last = blocks.out.rfind("frame=");
    ASSERT_NE(std::string::npos, last);
    // The last block must report the last frame: "frame=50\n" is 9 characters.
    EXPECT_EQ(0u, blocks.out.compare(last, 9, "frame=50\n")) << blocks.out.substr(last);
    // "progress=end\n" is 13 characters, so the output must end with exactly this.
    EXPECT_EQ("progress=end\n", blocks.out.substr(blocks.out.size() - 13));

    // -y is needed because the first run already made p.kvf.
    const Result lines = run("-y --loglevel info " + q(_input) + " " + q(_directory.file("p.kvf")));
    EXPECT_EQ(0, lines.status) << lines.err;
    EXPECT_NE(std::string::npos, lines.err.find("100%")) << lines.err;
    EXPECT_NE(std::string::npos, lines.err.find("ffmpeg: ")) << "FFmpeg's lines are told apart";

    const Result quiet = run("-y --loglevel quiet " + q(_input) + " " + q(_directory.file("p.kvf")));
    EXPECT_EQ(0, quiet.status);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

// Runs `args` as an unprivileged user when the tests run as root, who may write anywhere.
std::string asUser(const std::string& args) {
    // Only the program and its arguments get the prefix, so redirections the caller appends are
    // still done by the outer shell.
    return getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " + args : args;
}

TEST_F(KavrionConvertTest, FailuresNameTheirCauseKeepWhatWasThereAndExitWithTheirOwnStatus) {
    // A FIFO with no writer, as input: the converter must reject it without opening it for
    // reading.
    mkfifo(_directory.file("pipe.mp4").c_str(), 0600);
    mkdir(_directory.file("folder.kvf").c_str(), 0700);
    const std::string taken = _directory.file("taken.kvf");
    VideoFixture::writeFile(taken, {'m', 'i', 'n', 'e'});
    // Both names hold "mine" beforehand; the plain refusals and the --split refusal must leave
    // them untouched.
    VideoFixture::writeFile(_directory.file("taken_00001.kvf"), {'m', 'i', 'n', 'e'});
    // A folder that everyone may read but only root may write into.
    const std::string locked = _directory.file("locked");
    mkdir(locked.c_str(), 0755);
    // The test directory is opened up so the unprivileged user can reach the locked folder, which
    // it can read but not write into.
    chmod(_directory.path().c_str(), 0755);
    const std::string readable = _directory.file("readable.mp4");
    VideoFixture::writeFile(readable, VideoFixture::readFile(_input));
    chmod(readable.c_str(), 0644);
    // 300 characters exceed the usual 255-byte name limit on Linux file systems, which leads to
    // "File name too long".
    const std::string longName = _directory.file(std::string(300, 'n'));

    // Some commands appear twice so that each of two messages from the same failure is checked.
    const struct {
        std::string command;  // after the program's name
        std::string output;   // what must not be there afterwards ("" for none)
        int status;
        std::string err;
    } cases[] = {
        {q(_directory.file("nothing.mp4")) + " " + q(_directory.file("a.kvf")), _directory.file("a.kvf"), 3,
         "File error: There is an error on openning file."},
        {q(_directory.file("nothing.mp4")) + " " + q(_directory.file("a.kvf")), _directory.file("a.kvf"), 3,
         "cannot open " + _directory.file("nothing.mp4") + ": No such file or directory"},
        {q(_directory.file("pipe.mp4")) + " " + q(_directory.file("b.kvf")), _directory.file("b.kvf"), 3,
         "is a pipe (FIFO), not a video file; the input is read twice"},
        {"/dev/zero " + q(_directory.file("c.kvf")), _directory.file("c.kvf"), 3, "/dev/zero is a device"},
        {q(_input) + " " + q(_directory.file("folder.kvf")), "", 4, "folder.kvf is a directory: name a file"},
        {q(_input) + " " + q(longName), longName + ".kvf", 4,
         "File Error: There is an error on writing file"},
        {q(_input) + " " + q(longName), longName + ".kvf", 4, "File name too long"},
        {q(_input) + " " + q(_directory.file("gone/d.kvf")), "", 4,
         "cannot create " + _directory.file("gone/d.kvf") + ": No such file or directory"},
        {q(_input) + " " + q(taken), "", 4, "taken.kvf exists; use -y to replace it"},
        {"-n " + q(_input) + " " + q(taken), "", 4, "taken.kvf exists and -n keeps it"},
        {"--split " + q(_input) + " " + q(_directory.file("taken")), "", 4, "taken_00001.kvf exists; use -y"},
        {"--device-size=1M " + q(_input) + " " + q(_directory.file("e.kvf")), _directory.file("e.kvf"), 5,
         "the video does not fit the storage: at the encoder's 2 Mbit/s about 2.0 MiB needed, 1.0 MiB "
         "available "
         "(the storage size asked for)"},
        {"--device-size=1M " + q(_input) + " " + q(_directory.file("e.kvf")), _directory.file("e.kvf"), 5,
         "use --keep-partial to store the frames that fit"},
        {"--keep-partial --device-size=1M " + q(_input) + " " + q(_directory.file("f.kvf")),
         _directory.file("f.kvf"), 5, "the storage is full: 0 of 50 frames stored"},
        {"--keep-partial --device-size=1M " + q(_input) + " " + q(_directory.file("f.kvf")),
         _directory.file("f.kvf"), 5, "not even one frame fitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A converter that waited for the pipe's writer would hang here: it must not.
        const Result result = run("--loglevel error " + c.command);
        EXPECT_EQ(c.status, result.status) << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
        EXPECT_EQ(std::string::npos, result.err.find("Stored")) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
        // An empty output means the path existed before the run, such as the directory or a taken
        // file, so its presence proves nothing.
        if (!c.output.empty()) {
            EXPECT_FALSE(exists(c.output)) << "nothing is left behind";
        }
    }
    // The file must still hold "mine" after both the plain and the -n refusal.
    EXPECT_EQ((std::vector<uint8_t>{'m', 'i', 'n', 'e'}), VideoFixture::readFile(taken));

    const std::string denied = locked + "/g.kvf";
    int status = -1;
    VideoFixture::run(asUser(std::string(KAVRION_CONVERT) + " -q " + q(readable) + " " + q(denied)) + " 2>" +
                          q(_directory.file("denied.txt")),
                      &status);
    const std::vector<uint8_t> err = VideoFixture::readFile(_directory.file("denied.txt"));
    // Permission denied on the output ends with the same status 4 as the other output failures.
    EXPECT_EQ(4, status);
    EXPECT_NE(std::string::npos, std::string(err.begin(), err.end()).find("g.kvf: Permission denied"))
        << std::string(err.begin(), err.end());
    EXPECT_FALSE(exists(denied));
}

TEST_F(KavrionConvertTest, AFullStorageNamesHowMuchWasStoredAndKeepsItWhenAskedTo) {
    // Noise does not compress: about 10 KB a frame, 400 frames; the storage takes about a quarter.
    const std::string input = _directory.file("noisy.mp4");
    // 16 seconds at 25 frames a second gives the 400 frames the messages below count against.
    ASSERT_TRUE(VideoFixture::make(
        input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=16 -vf noise=alls=80:allf=t -c:v libx264"));
    const std::string output = _directory.file("full.kvf");
    const Result refused = run("--device-size 2M " + q(input) + " " + q(output));
    EXPECT_EQ(5, refused.status) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("about the first ")) << refused.err;
    // The refused run must not leave a partial file behind.
    EXPECT_FALSE(exists(output));

    // With --keep-partial a full storage ends with status 0, and the frames that fit are kept.
    const Result kept = run("--keep-partial --device-size 2M " + q(input) + " " + q(output));
    EXPECT_EQ(0, kept.status) << kept.err;
    EXPECT_EQ(std::string::npos, kept.err.find("There is an error")) << "what was asked for is no error";
    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    ASSERT_GT(file.frames.size(), 0u);
    EXPECT_LT(file.frames.size(), 400u);
    // The count in the message must match what the file really holds.
    EXPECT_NE(std::string::npos, kept.err.find("the storage is full: " + std::to_string(file.frames.size()) +
                                               " of 400 frames stored"))
        << kept.err;
    EXPECT_NE(std::string::npos, kept.out.find("Stored " + std::to_string(file.frames.size()) + " frames"))
        << kept.out;
}

// Inputs a user may well pick, made by ffmpeg, each with the outcome it must have.
TEST_F(KavrionConvertTest, OddInputsEndAsTheyShould) {
    const std::string picture = _directory.file("picture.png");
    // Cases with an empty ffmpeg string use this picture.
    ASSERT_TRUE(VideoFixture::make(picture, "-f lavfi -i testsrc=size=320x240 -frames:v 1"));
    const struct {
        const char* name;
        std::string ffmpeg;  // how ffmpeg makes it; empty: made above
        int status;
        size_t frames;     // stored; 0: no output is left
        const char* says;  // in stderr
        bool optional;     // made only when this ffmpeg has the encoder
    } cases[] = {
        {"picture.png", "", 0, 1, "", false},
        {"animated.gif", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1", 0, 10, "", false},
        {"cover.m4a",
         "-f lavfi -i sine=duration=2 -i " + q(picture) +
             " -map 0 -map 1 -c:a aac -c:v png -disposition:v attached_pic",
         3, 0, "holds no video stream", false},
        {"two-videos.mkv",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
         "testsrc2=size=320x240:rate=30:duration=3 "
         "-map 0 -map 1 -c:v libx264",
         0, 50, "", false},
        {"thousand.mkv", "-f lavfi -i testsrc=size=160x120:rate=1000:duration=0.5 -c:v libx264", 0, 500, "",
         false},
        {"huge.mp4", "-f lavfi -i testsrc=size=4096x2160:rate=25:duration=0.4 -c:v libx264 -preset ultrafast",
         0, 10, "", false},
        {"tiny.mkv", "-f lavfi -i testsrc=size=2x2:rate=25:duration=1 -c:v libx264 -pix_fmt yuv444p", 0, 25,
         "", false},
        {"hevc10.mkv",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx265 -pix_fmt yuv420p10le", 0, 25, "",
         true},
        {"interlaced.mkv",
         "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -vf tinterlace=4 -c:v libx264 -flags "
         "+ildct+ilme",
         0, 12, "", false},
        {"back-in-time.mkv",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -vf \"setpts='if(lt(N,25),N,N-20)/25/TB'\" "
         "-c:v libx264 "
         "-vsync passthrough",
         0, 50, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = _directory.file(c.name);
        // An optional case is skipped when this ffmpeg cannot make it. Otherwise FAIL ends the
        // whole test.
        if (!c.ffmpeg.empty() && !VideoFixture::make(input, c.ffmpeg)) {
            if (c.optional) continue;
            FAIL() << "ffmpeg could not make " << c.name;
        }
        const std::string output = _directory.file(std::string(c.name) + ".kvf");
        const Result result = run("-q " + q(input) + " " + q(output));
        EXPECT_EQ(c.status, result.status) << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
        // A frame count of 0 means the run must leave no output behind.
        if (c.frames == 0) {
            EXPECT_FALSE(exists(output));
            continue;
        }
        const ConvertedFile file(output);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ("", file.fault);
        // ASSERT stops before the timestamp loop if the count is wrong.
        ASSERT_EQ(c.frames, file.frames.size());
        // Timestamps must rise strictly, even for back-in-time.mkv, whose times from frame 25 on
        // go back by 20 frames.
        for (size_t k = 1; k < file.frames.size(); ++k) {
            EXPECT_LT(file.frames[k - 1].header.timestamp(), file.frames[k].header.timestamp()) << k;
        }
    }
}

TEST_F(KavrionConvertTest, CtrlCStopsCleanlyWithAValidStorageAndExitCode130) {
    const std::string input = _directory.file("long.mp4");
    ASSERT_TRUE(
        VideoFixture::make(input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=60 -c:v libx264"));
    const std::string output = _directory.file("interrupted.kvf");
    // The child is forked so the test can signal it while it runs; popen would not expose its
    // process ID.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child's output goes to /dev/null so nothing blocks on a full pipe.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(KAVRION_CONVERT, KAVRION_CONVERT, "-q", input.c_str(), output.c_str(),
              static_cast<char*>(nullptr));
        // _exit, not exit, so a failed exec does not run the test program's exit handlers in the
        // child.
        _exit(127);
    }
    // Interrupt once some pages are on the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat info {};
    while (std::chrono::steady_clock::now() < deadline &&
           (stat(output.c_str(), &info) != 0 || info.st_size < 2 * 524288)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGINT is what Ctrl-C sends.
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2, the shell's convention for a run ended by that signal.
    EXPECT_EQ(130, WEXITSTATUS(status));
    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    // Even an interrupted run must end its file with the "h264" tail.
    EXPECT_EQ("h264", file.ending);
    EXPECT_GT(file.frames.size(), 0u);
    // The full input is 60 × 25 = 1500 frames, so fewer shows the run stopped early.
    EXPECT_LT(file.frames.size(), 1500u);
    // The timeline must hold exactly one entry per stored frame.
    EXPECT_EQ(file.frames.size(), file.timeline.size());
}

}  // namespace
}  // namespace vorlan
