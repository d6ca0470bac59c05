// vorlan-export as a user runs it, on a storage that kavrion-convert made from a video that ffmpeg
// made: the containers it writes, checked by ffprobe against the frames the storage holds; a
// range that starts at a key frame; one picture as PNG; and the files it refuses.
// VORLAN_EXPORT_PATH and KAVRION_CONVERT name the built programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ConvertedFile.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VideoFixture.h"

namespace vorlan {
namespace {

using testing::ConvertedFile;
using testing::ProgramRun;
using testing::TemporaryDirectory;
using testing::VideoFixture;

// Quotes a path through VideoFixture::quote, so it can be spliced into the ffprobe and ffmpeg
// command lines built below.
std::string q(const std::string& text) {
    return VideoFixture::quote(text);
}

// One video packet: its presentation time rounded to whole milliseconds, and whether ffprobe
// flagged it as a key frame.
struct Packet {
    int64_t milliseconds;
    bool key;
};

// The video packets of a file, as ffprobe reads them.
std::vector<Packet> probePackets(const std::string& path) {
    // The status starts at -1, so the check below fails unless VideoFixture::run stores a status
    // of 0.
    int status = -1;
    // With csv=p=0, ffprobe prints one line per packet in the form "pts_time,flags", without a
    // section name.
    const std::string out = VideoFixture::run(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 " + q(path),
        &status);
    // A failed probe only records a test failure. Parsing goes on with whatever ffprobe printed.
    EXPECT_EQ(0, status) << path;
    std::vector<Packet> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        // Lines without a comma, such as blank ones, are skipped instead of producing a packet.
        if (comma == std::string::npos) continue;
        // Seconds become rounded milliseconds: "0.040000" gives 40. The packet counts as key when
        // a K appears in the flags after the comma.
        packets.push_back({std::llround(std::strtod(line.substr(0, comma).c_str(), nullptr) * 1000),
                           line.find('K', comma) != std::string::npos});
    }
    return packets;
}

// Prints only the values of the requested entries, one per line and without keys. Callers compare
// the whole text, for example "h264\n704\n480\n".
std::string probe(const std::string& path, const std::string& entries) {
    return VideoFixture::run("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                             " -of default=nw=1:nk=1 " + q(path));
}

// Converts the clip into a storage once for the whole suite. Every test reads that shared storage,
// and each test writes its outputs into its own _directory.
class VorlanExportTest : public ::testing::Test {
protected:
    // Red for two seconds, then blue for two, 25 frames a second: key frames at 0, 1, 2 and 3 s.
    static void SetUpTestSuite() {
        // The suite-wide state is held through raw pointers and freed in TearDownTestSuite. A
        // failing ASSERT here returns early and leaves the later members unset.
        _shared = new TemporaryDirectory();
        const std::string input = _shared->file("pattern.mp4");
        ASSERT_TRUE(VideoFixture::make(
            input,
            "-f lavfi -i color=c=red:size=160x120:rate=25:duration=2 -f lavfi -i "
            "color=c=blue:size=160x120:rate=25:duration=2 -filter_complex concat=n=2:v=1:a=0 -c:v libx264"));
        _storage = _shared->file("pattern.kvf");
        // The -q option is passed so the conversion prints nothing. Only the exit code is checked,
        // and stderr is shown if it fails.
        ProgramRun convert = ProgramRun::run(KAVRION_CONVERT, {"-q", input, _storage}, *_shared);
        ASSERT_EQ(0, convert.exitCode) << convert.err;
        _converted = new ConvertedFile(_storage);
        ASSERT_TRUE(_converted->opened);
        // 4 s at 25 frames a second gives 100 frames. The counts asserted later (100 packets,
        // frame=100) rest on this.
        ASSERT_EQ(100u, _converted->frames.size());
    }
    static void TearDownTestSuite() {
        delete _converted;
        delete _shared;
        _converted = nullptr;
        _shared = nullptr;
    }

    // Every export gets a 120 s limit and runs in this test's directory, so relative outputs such
    // as "out.mp4" land there.
    ProgramRun exportTo(std::vector<std::string> arguments) {
        return ProgramRun::run(VORLAN_EXPORT_PATH, arguments, _directory, std::chrono::seconds(120));
    }

    // The stored times, from the first frame, in milliseconds.
    static std::vector<int64_t> storedTimes() {
        // The times are relative to the first frame. Each term is scaled to milliseconds with
        // integer division before subtracting, so each value is truncated the same way ffprobe's
        // rounded times must match.
        std::vector<int64_t> times;
        for (const ConvertedFile::Frame& frame : _converted->frames) {
            times.push_back(
                static_cast<int64_t>(frame.header.timestamp() * 1000 / frame.header.timestampScale()) -
                static_cast<int64_t>(_converted->frames.front().header.timestamp() * 1000 /
                                     _converted->frames.front().header.timestampScale()));
        }
        return times;
    }

    // The shared directory holding the suite's source clip and storage. It lives from
    // SetUpTestSuite to TearDownTestSuite.
    static TemporaryDirectory* _shared;
    static std::string _storage;
    // The shared storage as read back through ConvertedFile: the frames and headers every test
    // compares against.
    static ConvertedFile* _converted;
    // A directory per test, so the outputs of one test never meet those of another.
    TemporaryDirectory _directory;
};

TemporaryDirectory* VorlanExportTest::_shared = nullptr;
std::string VorlanExportTest::_storage;
ConvertedFile* VorlanExportTest::_converted = nullptr;

TEST_F(VorlanExportTest, EveryContainerHoldsEveryFrameAtItsStoredTime) {
    const std::vector<int64_t> times = storedTimes();
    // The same storage is exported to three containers chosen by extension alone. Each must keep
    // every frame at its stored time.
    for (const char* extension : {"mp4", "mkv", "mov"}) {
        SCOPED_TRACE(extension);
        const std::string out = _directory.file(std::string("all.") + extension);
        const ProgramRun run = exportTo({_storage, out});
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::vector<Packet> packets = probePackets(out);
        // There is one packet per stored frame, in the same order, so index k pairs packet k with
        // frame k.
        ASSERT_EQ(times.size(), packets.size());
        EXPECT_TRUE(packets.front().key);
        for (size_t k = 0; k < packets.size(); ++k)
            EXPECT_EQ(times[k], packets[k].milliseconds) << "frame " << k;
        // The output size and codec come from the stored frames. The checks assert 704×480 H.264
        // even though the source clip was 160×120.
        EXPECT_EQ("h264\n704\n480\n", probe(out, "stream=codec_name,width,height"));
    }
    // A raw stream has no times: its pictures are counted and decoded by ffprobe.
    const std::string raw = _directory.file("all.h264");
    const ProgramRun run = exportTo({_storage, raw});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // A raw .h264 file carries no timestamps, so only the picture count, the first key frame and
    // the size can be compared.
    const std::vector<VideoFixture::Picture> pictures = VideoFixture::probeH264(raw);
    ASSERT_EQ(times.size(), pictures.size());
    EXPECT_TRUE(pictures.front().key);
    EXPECT_EQ(704, pictures.front().width);
    EXPECT_EQ(480, pictures.front().height);
}

TEST_F(VorlanExportTest, MovFilesAreWrittenWithTheIndexInFront) {
    const std::string out = _directory.file("fast.mp4");
    ASSERT_EQ(0, exportTo({_storage, out}).exitCode);
    const std::vector<uint8_t> bytes = VideoFixture::readFile(out);
    // Only the first 4096 bytes are searched for the two box names.
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4096));
    const size_t moov = head.find("moov");
    ASSERT_NE(std::string::npos, moov) << "faststart puts the moov box before the media data";
    EXPECT_LT(moov, head.find("mdat"));
}

// A range starts at the key frame at or before --from and ends before --to.
TEST_F(VorlanExportTest, ARangeStartsAtAKeyFrameAndHoldsTheFramesOfTheRange) {
    // The whole storage is exported once to mkv. Its packets, as ffprobe reports them, are the
    // reference from which each range's expected packets are derived.
    const std::vector<Packet> all = probePackets([&] {
        const std::string whole = _directory.file("whole.mkv");
        EXPECT_EQ(0, exportTo({_storage, whole}).exitCode);
        return whole;
    }());
    struct Case {
        const char* from;
        const char* to;
        bool keyFramesOnly;
    };
    // With key frames at 0, 1, 2 and 3 s: "1.5 to 3" expects the group from 1000 ms up to 2960 ms,
    // because 1500 ms is mid-group and the lead-in from 1000 ms is prepended. "1 to 2.5" starts on
    // the key frame at 1000 ms and needs no lead-in. "0.5 to 4" with key frames only expects 1000,
    // 2000 and 3000 ms.
    const Case cases[] = {{"1.5", "3", false}, {"1", "2.5", false}, {"0.5", "4", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // Converts the option text the way the tool should read it: "1.5" gives 1500 ms.
        const int64_t from = std::llround(std::strtod(c.from, nullptr) * 1000);
        const int64_t to = std::llround(std::strtod(c.to, nullptr) * 1000);
        // The group that runs into the range leads in from its key frame.
        std::vector<Packet> leadIn;
        std::vector<Packet> expected;
        for (const Packet& packet : all) {
            // Packets at or past --to are dropped. In key-frames-only mode, non-key packets are
            // dropped everywhere, so any lead-in can hold only a key frame.
            if (packet.milliseconds >= to || (c.keyFramesOnly && !packet.key)) continue;
            if (packet.milliseconds < from) {
                // A key frame before --from restarts the lead-in, so it keeps only the group that
                // runs into the range.
                if (packet.key) leadIn.clear();
                leadIn.push_back(packet);
                continue;
            }
            // The lead-in is prepended only when the first packet in range is not itself a key
            // frame.
            if (expected.empty() && !packet.key) expected = leadIn;
            expected.push_back(packet);
        }
        const std::string out = _directory.file("range.mkv");
        std::vector<std::string> arguments = {"--from", c.from, "--to", c.to, _storage, out};
        if (c.keyFramesOnly) arguments.insert(arguments.begin(), "--key-frames-only");
        const ProgramRun run = exportTo(arguments);
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::vector<Packet> packets = probePackets(out);
        ASSERT_EQ(expected.size(), packets.size());
        ASSERT_TRUE(packets.front().key);
        for (size_t k = 0; k < packets.size(); ++k) {
            EXPECT_EQ(expected[k].milliseconds, packets[k].milliseconds) << "frame " << k;
            EXPECT_EQ(expected[k].key, packets[k].key) << "frame " << k;
        }
    }
}

TEST_F(VorlanExportTest, APictureIsTheFrameShownAtItsTime) {
    struct Case {
        const char* time;
        int red, blue;  // the picture's middle pixel, roughly
    };
    // 1.3 s falls in the red half of the clip and 3.5 s in the blue half. The expected colour is
    // the one shown at that time.
    for (const Case& c : {Case{"1.3", 255, 0}, Case{"3.5", 0, 255}}) {
        SCOPED_TRACE(c.time);
        const std::string out = _directory.file("picture.png");
        const ProgramRun run = exportTo({"--picture", c.time, _storage, out});
        ASSERT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ("png\n704\n480\n", probe(out, "stream=codec_name,width,height"));
        const std::string rgbPath = _directory.file("picture.rgb");
        // ffmpeg, run through VideoFixture::make, turns the PNG into raw RGB24 so single pixels
        // can be read.
        ASSERT_TRUE(VideoFixture::make(rgbPath, "-i " + q(out) + " -f rawvideo -pix_fmt rgb24"));
        const std::vector<uint8_t> rgb = VideoFixture::readFile(rgbPath);
        ASSERT_EQ(704u * 480u * 3u, rgb.size());
        // The middle pixel is row 240, column 352, at 3 bytes each: (240 × 704 + 352) × 3 =
        // 507936.
        const size_t middle = (240u * 704u + 352u) * 3u;
        // The ±24 tolerance allows for colour conversion and compression. Green must stay near 0
        // in both cases.
        EXPECT_NEAR(c.red, rgb[middle], 24);
        EXPECT_NEAR(0, rgb[middle + 1], 24);
        EXPECT_NEAR(c.blue, rgb[middle + 2], 24);
    }
}

TEST_F(VorlanExportTest, BadFilesExitWithOneNamingTheFile) {
    const std::string corrupt = _directory.file("corrupt.kvf");
    // 200000 bytes of one repeated value, which has none of a storage's structure.
    VideoFixture::writeFile(corrupt, std::vector<uint8_t>(200000, 0x5a));
    const std::string truncated = _directory.file("truncated.kvf");
    std::vector<uint8_t> half = VideoFixture::readFile(_storage);
    // Keeps the first half of the real storage's bytes, so its start looks valid but its later
    // data is missing.
    half.resize(half.size() / 2);
    VideoFixture::writeFile(truncated, half);
    const std::string unwritable = _directory.file("no-such-directory/out.mp4");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string named;
    };
    // For each case, the named path must appear in stderr, and the last argument is the output
    // that must not exist afterwards.
    const Case cases[] = {
        {"missing storage",
         {_directory.file("missing.kvf"), _directory.file("a.mp4")},
         _directory.file("missing.kvf")},
        {"not a storage", {corrupt, _directory.file("b.mkv")}, corrupt},
        {"truncated storage", {truncated, _directory.file("c.mov")}, truncated},
        {"truncated storage, picture", {"--picture", "0", truncated, _directory.file("c.png")}, truncated},
        {"unwritable output", {_storage, unwritable}, unwritable},
        {"unwritable picture",
         {"--picture", "1", _storage, _directory.file("no-such-directory/p.png")},
         _directory.file("no-such-directory/p.png")},
        {"range without frames",
         {"--from", "10", _storage, _directory.file("empty.mp4")},
         _directory.file("empty.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = exportTo(c.arguments);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(1, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find(c.named)) << run.err;
        // In every case the output is the last argument. A failed run must remove or never create
        // it.
        EXPECT_FALSE(std::filesystem::exists(c.arguments.back())) << "no half-written output is left";
    }
}

TEST_F(VorlanExportTest, UsageMistakesExitWithTwoAndHelpWithZero) {
    const ProgramRun help = exportTo({"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_NE(std::string::npos, help.out.find("seconds from the first frame"));
    // The mistakes are: no arguments, no output, an unsupported container, an unparsable time,
    // --from after --to, a negative channel mask, --picture with a non-PNG output, and an unknown
    // option. Each only has to exit with 2 and say something on stderr.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {_storage},
        {_storage, "out.avi"},
        {"--from", "soon", _storage, "out.mp4"},
        {"--from", "3", "--to", "2", _storage, "out.mp4"},
        {"--channels", "-1", _storage, "out.mp4"},
        {"--picture", "1", _storage, "out.mp4"},
        {"--bogus", _storage, "out.mp4"},
    };
    for (const std::vector<std::string>& arguments : wrong) {
        const ProgramRun run = exportTo(arguments);
        EXPECT_EQ(2, run.exitCode) << ::testing::PrintToString(arguments);
        EXPECT_FALSE(run.err.empty());
    }
}

// The conventions every tool shares: --version, -h, --opt=value, -n and -y before an existing OUT,
// --loglevel deciding what reaches stderr with FFmpeg's lines and the engine's each marked.
TEST_F(VorlanExportTest, CommandLineConventions) {
    const std::string taken = _directory.file("taken.mp4");
    // The usage text ends every exit-2 message below. It lists both forms of the command line.
    const std::string usage =
        "Usage: vorlan-export [options] FILE OUT\n"
        "  or:  vorlan-export [--channels MASK] --picture TIME FILE OUT.png\n"
        "Try 'vorlan-export --help' for more information.\n";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;  // a text the output must contain
        std::string err;  // the whole of the errors
        bool replaced;    // taken.mp4 no longer holds the text it began with
    };
    const Case cases[] = {
        {"version", {"--version"}, 0, "vorlan-export " KAVRION_VERSION "\n", "", false},
        {"short help", {"-h"}, 0, "  -n, --no-overwrite      never replace an existing OUT", "", false},
        {"-n before an existing OUT",
         {"-n", _storage, taken},
         1,
         "",
         "vorlan-export: " + taken + ": exists; not replaced (-n)\n",
         false},
        {"-n at quiet: the status speaks",
         {"--no-overwrite", "--loglevel=quiet", _storage, taken},
         1,
         "",
         "",
         false},
        {"-n and -y",
         {"-ny", _storage, taken},
         2,
         "",
         "vorlan-export: --overwrite excludes --no-overwrite\n" + usage,
         false},
        {"an unknown option",
         {"--fast", _storage, taken},
         2,
         "",
         "vorlan-export: The following argument was not expected: --fast\n" + usage,
         false},
        {"a level that is none",
         {"--loglevel=all", _storage, taken},
         2,
         "",
         "vorlan-export: --loglevel: all: not a level (use quiet|error|warning|info|debug)\n" + usage,
         false},
        {"-y, --opt=value, quiet",
         {"-y", "--from=1", "--to=2.5", "--loglevel=quiet", _storage, taken},
         0,
         "",
         "",
         true},
        {"replacing is the default", {"--channels=0x1", _storage, taken}, 0, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the marker text in taken.mp4, so replaced reflects only this run.
        std::ofstream(taken, std::ios::trunc) << "a file of its own";
        const ProgramRun run = exportTo(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
        // Stderr must match exactly. An empty expectation means the run must print nothing, as at
        // --loglevel=quiet.
        EXPECT_EQ(c.err, run.err);
        const std::vector<uint8_t> after = VideoFixture::readFile(taken);
        EXPECT_EQ(!c.replaced, std::string(after.begin(), after.end()) == "a file of its own");
    }
    // The last case wrote a whole export over the 1 to 2.5 s range that the case before it left,
    // so 100 packets prove it was replaced.
    EXPECT_EQ(100u, probePackets(taken).size()) << "the whole storage: the last run replaced the range";

    // At debug every line on stderr is FFmpeg's or the engine's, each marked as such, or the
    // tool's own progress, a line per tenth when stderr is no terminal.
    const ProgramRun debug = exportTo({"--loglevel", "debug", _storage, _directory.file("debug.mkv")});
    ASSERT_EQ(0, debug.exitCode) << debug.err;
    std::istringstream lines(debug.err);
    size_t ffmpeg = 0;
    size_t progress = 0;
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests whether the line starts with the prefix.
        if (line.rfind("ffmpeg: ", 0) == 0) {
            ++ffmpeg;
        } else if (line.rfind("progress: ", 0) == 0) {
            ++progress;
        } else {
            // Any line that is neither FFmpeg's nor progress must be the engine's, marked with
            // "vorlan: ".
            EXPECT_EQ(0u, line.rfind("vorlan: ", 0)) << line;
        }
    }
    EXPECT_GT(ffmpeg, 0u) << debug.err;
    // 11 progress lines: one for the first frame, one at each of 10 % to 90 %, and one at 100 %.
    EXPECT_EQ(11u, progress) << "the first frame, each tenth, and 100 %: " << debug.err;
    EXPECT_NE(std::string::npos, debug.err.find("progress: 100% (100/100 frames, ")) << debug.err;
}

// --progress blocks, on stdout or into a file: they count the frames read, carry the media time
// reached, and the last one says the run ended.
TEST_F(VorlanExportTest, ProgressBlocksEndWithProgressEnd) {
    const std::string file = _directory.file("progress.txt");
    for (const std::string& target : {std::string("-"), file}) {
        SCOPED_TRACE(target);
        const ProgramRun run = exportTo({"--progress", target, _storage, _directory.file("p.mkv")});
        ASSERT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ("", run.err) << "a default run on no terminal draws no bar";
        std::string blocks = run.out;
        if (target != "-") {
            EXPECT_EQ("", run.out);
            const std::vector<uint8_t> written = VideoFixture::readFile(file);
            blocks.assign(written.begin(), written.end());
        }
        // 13 is the length of "progress=end\n", the text every output must end with.
        ASSERT_GE(blocks.size(), 13u);
        EXPECT_EQ("progress=end\n", blocks.substr(blocks.size() - 13)) << blocks;
        const size_t last = blocks.rfind("frame=");
        ASSERT_NE(std::string::npos, last);
        const std::string end = blocks.substr(last);
        EXPECT_EQ(0u, end.find("frame=100\ntotal_frames=100\nfps=")) << end;
        // 3960000 µs is the time of the last of 100 frames at 25 a second: 99 × 40 ms from the
        // first frame.
        EXPECT_NE(std::string::npos, end.find("\npercent=100.0\nout_time_us=3960000\nout_time_ms=3960\n"
                                              "out_time=00:00:03.960000\nprogress=end\n"))
            << end;
        // The first "progress=end" is also the last one, so exactly one block ends the run.
        EXPECT_EQ(blocks.find("progress=end"), blocks.size() - 13) << "one last block only";
    }
    // A picture is quick: its progress is the last block alone.
    const ProgramRun picture =
        exportTo({"--progress=-", "--picture", "1", _storage, _directory.file("p.png")});
    ASSERT_EQ(0, picture.exitCode) << picture.err;
    // A picture prints one block with no out_time fields, and fps is 0.00.
    EXPECT_EQ("frame=1\ntotal_frames=1\nfps=0.00\npercent=100.0\nprogress=end\n", picture.out);

    // A progress file in a directory that does not exist is a usage error (exit 2), found before
    // any export starts, so never.mkv is not created.
    const ProgramRun refused = exportTo(
        {"--progress", _directory.file("no/such/progress.txt"), _storage, _directory.file("never.mkv")});
    EXPECT_EQ(2, refused.exitCode);
    EXPECT_EQ(0u, refused.err.find("vorlan-export: --progress: " + _directory.file("no/such/progress.txt") +
                                   ": No such file or directory\n"))
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(_directory.file("never.mkv")));
}

TEST_F(VorlanExportTest, TheStorageIsLeftAsItWas) {
    // Reads the storage's bytes before a whole export and a picture export, which must leave them
    // exactly as they were.
    const std::vector<uint8_t> before = VideoFixture::readFile(_storage);
    ASSERT_EQ(0, exportTo({_storage, _directory.file("x.mkv")}).exitCode);
    ASSERT_EQ(0, exportTo({"--picture", "2", _storage, _directory.file("x.png")}).exitCode);
    EXPECT_TRUE(before == VideoFixture::readFile(_storage));
}

}  // namespace
}  // namespace vorlan
