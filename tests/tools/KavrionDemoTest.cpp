// kavrion-demo as a user runs it: its options (where the storage goes, how large it is, how many
// frames of what size), the conventions every tool shares, and the storage it leaves with -o.
// KAVRION_DEMO_PATH names the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/FileStorage.h"

namespace vorlan {
namespace {

using testing::ProgramRun;
using testing::TemporaryDirectory;

// The two lines every usage mistake ends with: each case that exits with 2 expects its own message
// followed by exactly this text.
const std::string Usage =
    "Usage: kavrion-demo [options]\n"
    "Try 'kavrion-demo --help' for more information.\n";

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, because
// the stream iterator then ends at once.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True only when FileStorage can open the path read-only. The storage is closed again before the
// helper returns, so the file stays free for the next run.
bool opensAsStorage(const std::string& path) {
    FileStorage storage;
    if (!storage.openReadOnly(path)) return false;
    storage.close(false);
    return true;
}

TEST(KavrionDemoTest, CommandLineConventions) {
    TemporaryDirectory directory;
    const std::string taken = directory.file("taken.kvf");
    const std::string small = directory.file("small.kvf");
    // One invocation of the program and the expected exit code, stdout fragment, exact stderr and
    // fate of taken.kvf.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;  // a text the output must contain
        std::string err;  // the whole of the errors
        bool replaced;    // taken.kvf no longer holds the text it began with
    };
    const Case cases[] = {
        {"version", {"--version"}, 0, "kavrion-demo " KAVRION_VERSION "\n", "", false},
        {"short help", {"-h"}, 0, "      --frame-size SIZE   bytes per frame", "", false},
        {"the whole tour, quiet",
         {"--loglevel", "quiet"},
         0,
         "recorded 6000 frames of 10000 bytes (5924 indexed); 57 MiB of frames into a 12 MiB storage\n",
         "",
         false},
        {"sizes with units, --opt=value",
         {"--device-size=4M", "--frames=100", "--frame-size", "2KiB", "-o", small},
         0,
         "formatted " + small +
             ": 7 pages of 512 KiB\n"
             "recorded 100 frames of 2048 bytes (100 indexed); 0 MiB of frames into a 4 MiB storage\n",
         "",
         false},
        {"an existing FILE",
         {"-o", taken},
         1,
         "",
         "kavrion-demo: " + taken + ": exists; use -y to replace it\n",
         false},
        {"an existing FILE with -n",
         {"-n", "--output=" + taken},
         1,
         "",
         "kavrion-demo: " + taken + ": exists; use -y to replace it\n",
         false},
        {"-n and -y",
         {"-ny", "-o", taken},
         2,
         "",
         "kavrion-demo: --overwrite excludes --no-overwrite\n" + Usage,
         false},
        {"-y with -o, combined", {"--frames=300", "-yo", taken}, 0, "recorded 300 frames", "", true},
        {"an argument",
         {"extra"},
         2,
         "",
         "kavrion-demo: The following argument was not expected: extra\n" + Usage,
         false},
        {"an unknown option",
         {"--fast"},
         2,
         "",
         "kavrion-demo: The following argument was not expected: --fast\n" + Usage,
         false},
        {"a size of 0",
         {"--device-size", "0"},
         2,
         "",
         "kavrion-demo: --device-size: 0: a size must be above 0\n" + Usage,
         false},
        {"a fraction",
         {"--frame-size=1.5K"},
         2,
         "",
         "kavrion-demo: --frame-size: 1.5K: a size is a whole number (write 1536M, not 1.5G)\n" + Usage,
         false},
        {"a frame too large",
         {"--frame-size=65M"},
         2,
         "",
         "kavrion-demo: --frame-size: 68157440 bytes: at most 64M\n" + Usage,
         false},
        {"not a number of frames", {"--frames", "many"}, 2, "", "kavrion-demo: ", false},
    };
    // All cases share one directory, so the files one case leaves can be seen by the cases after
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the marker text in taken.kvf, so replaced is judged against this
        // run alone and not against an earlier case.
        std::ofstream(taken, std::ios::trunc) << "a file of its own";
        const ProgramRun run = ProgramRun::run(KAVRION_DEMO_PATH, c.arguments, directory);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        // An empty expected out always matches, because find("") returns 0.
        EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
        // The message for an unparsable frame count is not pinned. For that case, stderr only has
        // to begin with the tool's prefix.
        if (c.err == "kavrion-demo: ") {
            EXPECT_EQ(0u, run.err.find(c.err)) << run.err;
        } else {
            EXPECT_EQ(c.err, run.err);
        }
        // This checks both ways: with replaced, the marker text must be gone; without it, the
        // marker must still be there.
        EXPECT_EQ(!c.replaced, contents(taken) == "a file of its own");
        if (c.replaced) {
            // Replacing is not enough. The new file has to open as a storage.
            EXPECT_TRUE(opensAsStorage(taken));
        }
    }
    // small.kvf was written by the "sizes with units" case. Nothing removes it afterwards, so it
    // checks that -o leaves a usable storage behind.
    EXPECT_TRUE(opensAsStorage(small)) << "-o keeps the storage";
}

TEST(KavrionDemoTest, AStorageTooSmallForItsTracksFailsWithOneAndNamesIt) {
    TemporaryDirectory directory;
    const std::string tiny = directory.file("tiny.kvf");
    // A 1M device with the default frame count and size, which the quiet tour records into 12 MiB.
    const ProgramRun run = ProgramRun::run(KAVRION_DEMO_PATH, {"--device-size=1M", "-o", tiny}, directory);
    EXPECT_EQ(1, run.exitCode);
    // The exit code is 1, not 2: the options were valid and the run failed while recording. Stderr
    // must begin with the file name and the exception.
    EXPECT_EQ(0u, run.err.find("kavrion-demo: " + tiny + ": VorlanException: Not enough space")) << run.err;
    // Formatting already happened and was reported on stdout before the recording ran out of
    // space.
    EXPECT_NE(std::string::npos, run.out.find("formatted " + tiny + ": 1 pages of 512 KiB\n")) << run.out;
}

}  // namespace
}  // namespace vorlan
