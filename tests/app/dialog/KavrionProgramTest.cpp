// The kavrion program as a user starts it from a shell: its usage, wrong arguments, and a machine
// without a display, which gets a sentence and an exit status rather than a crash.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/VideoFixture.h"

namespace vorlan {
namespace {

using testing::VideoFixture;

struct Outcome {
    int status;
    std::string output;
};

Outcome run(const std::string& environment, const std::string& arguments) {
    int status = 0;
    const std::string output = VideoFixture::run(
        environment + " " + VideoFixture::quote(KAVRION_PATH) + " " + arguments + " 2>&1", &status);
    return {status, output};
}

TEST(KavrionProgramTest, UsageWrongArgumentsAndNoDisplayEndWithTheirStatus) {
    struct Case {
        const char* environment;
        const char* arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"", "--help", 0, "Usage: kavrion"},
        {"env -u DISPLAY", "--version", 0, "kavrion " KAVRION_VERSION "\n"},
        {"QT_QPA_PLATFORM=offscreen", "clip.mp4", 2, "unexpected argument 'clip.mp4'"},
        {"env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", "", 1, "cannot open the window"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.environment, c.arguments);
        EXPECT_EQ(c.status, outcome.status) << c.arguments << "\n" << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find(c.says)) << outcome.output;
    }
}

}  // namespace
}  // namespace vorlan
