// kavrion-convert as a user runs it: arguments, exit codes, what it prints, what it refuses, and
// Ctrl-C in the middle of a run.
#include <gtest/gtest.h>
#include <fcntl.h>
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

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class KavrionConvertTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _shared = new TemporaryDirectory();
        _input = _shared->file("clip.mp4");
        ASSERT_TRUE(VideoFixture::make(_input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264"));
    }
    static void TearDownTestSuite() {
        delete _shared;
        _shared = nullptr;
    }

    Result run(const std::string& args) {
        Result result;
        const std::string errPath = _directory.file("stderr.txt");
        result.out = VideoFixture::run(std::string(KAVRION_CONVERT) + " " + args + " 2>" + VideoFixture::quote(errPath),
                                       &result.status);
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

TEST_F(KavrionConvertTest, UsageMistakesExitWithTwoAndHelpWithZero) {
    const Result help = run("--help");
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("usage: kavrion-convert"));
    for (const char* args : {"", "only-one-argument", "--bogus a b", "a b c", "--device-size", "--device-size -5 a b",
                             "--device-size 0 a b"}) {
        const Result wrong = run(args);
        EXPECT_EQ(2, wrong.status) << args;
        EXPECT_FALSE(wrong.err.empty()) << args;
    }
}

TEST_F(KavrionConvertTest, ConvertsPrintsTheDurationAndNamesTheOutputLikeTheDialog) {
    const Result result = run(q(_input) + " " + q(_directory.file("clip")));
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("Duration: 00 : 00 : 02")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("Stored 50 frames")) << result.out;
    EXPECT_NE(std::string::npos, result.err.find("progress: 100%")) << "stderr is not a terminal: plain lines";
    const ConvertedFile file(_directory.file("clip.kvf"));
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(50u, file.frames.size());

    const Result upper = run("--quiet " + q(_input) + " " + q(_directory.file("clip.KVF")));
    EXPECT_EQ(0, upper.status);
    EXPECT_TRUE(upper.out.empty()) << upper.out;
    EXPECT_TRUE(upper.err.empty()) << upper.err;
    struct stat info {};
    EXPECT_EQ(0, stat(_directory.file("clip.KVF.kvf").c_str(), &info));
}

TEST_F(KavrionConvertTest, AnExistingOutputIsKeptUnlessReplacingIsAsked) {
    const std::string output = _directory.file("taken.kvf");
    VideoFixture::writeFile(output, {'m', 'i', 'n', 'e'});
    const Result refused = run(q(_input) + " " + q(output));
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("-y")) << refused.err;
    EXPECT_EQ((std::vector<uint8_t>{'m', 'i', 'n', 'e'}), VideoFixture::readFile(output));

    const Result replaced = run("-y -q " + q(_input) + " " + q(output));
    EXPECT_EQ(0, replaced.status) << replaced.err;
    EXPECT_EQ(50u, ConvertedFile(output).frames.size());
}

TEST_F(KavrionConvertTest, AFailedRunPrintsTheErrorBoxTextAndExitsWithOne) {
    const Result missing = run(q(_directory.file("nothing.mp4")) + " " + q(_directory.file("out.kvf")));
    EXPECT_EQ(1, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("File error: There is an error on openning file."))
        << missing.err;

    const Result tooSmall =
        run("-q --device-size " + std::to_string(4096 + 2 * 524288) + " " + q(_input) + " " + q(_directory.file("s")));
    EXPECT_EQ(1, tooSmall.status);
    EXPECT_NE(std::string::npos, tooSmall.err.find("File Error: There is an error on writing file")) << tooSmall.err;
}

TEST_F(KavrionConvertTest, CtrlCStopsCleanlyWithAValidStorageAndExitCode130) {
    const std::string input = _directory.file("long.mp4");
    ASSERT_TRUE(VideoFixture::make(input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=60 -c:v libx264"));
    const std::string output = _directory.file("interrupted.kvf");
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(KAVRION_CONVERT, KAVRION_CONVERT, "-q", input.c_str(), output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Interrupt once some pages are on the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat info {};
    while (std::chrono::steady_clock::now() < deadline &&
           (stat(output.c_str(), &info) != 0 || info.st_size < 2 * 524288)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(130, WEXITSTATUS(status));
    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    EXPECT_EQ("h264", file.ending);
    EXPECT_GT(file.frames.size(), 0u);
    EXPECT_LT(file.frames.size(), 1500u);
    EXPECT_EQ(file.frames.size(), file.timeline.size());
}

}  // namespace
}  // namespace vorlan
