// The --progress blocks: their keys and values as scripts read them, the last block's mark, and a
// file that cannot be opened.
#include "tools/common/ProgressFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/TemporaryDirectory.h"

namespace vorlan::tools {
namespace {

using testing::TemporaryDirectory;

// mediaMilliseconds is optional; without it the block has no out_time lines.
ProgressSample sampleOf(int64_t done, int64_t total, double seconds, std::optional<int64_t> media) {
    ProgressSample sample;
    sample.done = done;
    sample.total = total;
    sample.seconds = seconds;
    sample.mediaMilliseconds = media;
    return sample;
}

TEST(ProgressFileTest, WritesKeyValueBlocksLikeFfmpeg) {
    struct Case {
        const char* what;
        ProgressSample sample;
        bool end;
        std::string block;
    };
    // 120 frames in 4 s gives fps=30.00, and 120 of 300 gives percent=40.0; 3999 ms is
    // out_time_us=3999000 and 00:00:03.999000; 3723004 ms is 1 h 2 min 3.004 s, shown as
    // 01:02:03.004000; 0 seconds gives fps=0.00. With a total of 0 and no media time, percent and
    // the out_time lines are left out, and 7 frames in 2 s is fps=3.50.
    const Case cases[] = {
        {"under way, with a media time", sampleOf(120, 300, 4, 3999), false,
         "frame=120\ntotal_frames=300\nfps=30.00\npercent=40.0\nout_time_us=3999000\nout_time_ms=3999\n"
         "out_time=00:00:03.999000\nprogress=continue\n"},
        {"the last block", sampleOf(300, 300, 10, 9966), true,
         "frame=300\ntotal_frames=300\nfps=30.00\npercent=100.0\nout_time_us=9966000\nout_time_ms=9966\n"
         "out_time=00:00:09.966000\nprogress=end\n"},
        {"over an hour of media", sampleOf(1, 2, 0, 3723004), false,
         "frame=1\ntotal_frames=2\nfps=0.00\npercent=50.0\nout_time_us=3723004000\nout_time_ms=3723004\n"
         "out_time=01:02:03.004000\nprogress=continue\n"},
        {"no media time, unknown total", sampleOf(7, 0, 2, std::nullopt), false,
         "frame=7\ntotal_frames=0\nfps=3.50\nprogress=continue\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // block is static, so its text is checked without any file; only end turns
        // progress=continue into progress=end.
        EXPECT_EQ(c.block, ProgressFile::block(c.sample, c.end));
    }
}

TEST(ProgressFileTest, EachBlockIsInTheFileAsSoonAsItIsWritten) {
    TemporaryDirectory directory;
    const std::string path = directory.file("progress.txt");
    ProgressFile file;
    ASSERT_EQ(std::nullopt, file.open(path));
    EXPECT_TRUE(file.isOpen());
    const auto contents = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    file.write(sampleOf(1, 2, 1, std::nullopt), false);
    // Read while the ProgressFile is still open, so the block must already have reached the file.
    EXPECT_EQ(ProgressFile::block(sampleOf(1, 2, 1, std::nullopt), false), contents()) << "flushed at once";
    file.write(sampleOf(2, 2, 2, std::nullopt), true);
    EXPECT_EQ(ProgressFile::block(sampleOf(1, 2, 1, std::nullopt), false) +
                  ProgressFile::block(sampleOf(2, 2, 2, std::nullopt), true),
              contents());
}

TEST(ProgressFileTest, NamesTheReasonAFileCannotBeOpened) {
    TemporaryDirectory directory;
    ProgressFile file;
    // open returns the system's reason text on failure and nothing on success.
    EXPECT_EQ(std::optional<std::string>("No such file or directory"),
              file.open(directory.file("missing/progress.txt")));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(std::optional<std::string>("Is a directory"), file.open(directory.path()));
    // "-" opens standard output, and a successful open after two failed ones leaves the file open.
    EXPECT_EQ(std::nullopt, file.open("-")) << "standard output";
    EXPECT_TRUE(file.isOpen());
}

}  // namespace
}  // namespace vorlan::tools
