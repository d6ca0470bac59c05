// Whole conversion runs on small videos made by ffmpeg at test time: what reaches the storage,
// what the watcher is told, and what happens to bad input. Converted streams are checked by
// decoding them with ffprobe, not with our own code.
#include "app/VideoConverter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "app/ConverterMessage.h"
#include "app/FrameTrailer.h"
#include "app/OutputPath.h"
#include "platform/FileSystemWrapper.h"
#include "platform/MessageQueue.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/support/ConvertedFile.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VideoFixture.h"

namespace vorlan {
namespace {

using testing::ConvertedFile;
using testing::TemporaryDirectory;
using testing::VideoFixture;

struct RunResult {
    std::vector<MessageQueue::Message> messages;
    std::vector<uint32_t> errors;
    bool ended = false;
    int32_t stored = 0;
    int32_t written = 0;
    ConversionFailure failure;
};

// Runs one conversion to its end, as a watcher would: start, read messages until the run ended,
// join, release.
RunResult convert(VideoConverter& converter, MessageQueue& queue, const std::string& input,
                  const std::string& output, uint64_t deviceLimit = 0) {
    RunResult result;
    av_log_set_level(AV_LOG_FATAL);  // FFmpeg's own diagnostics about the broken inputs are noise here
    converter.configure(input, output, VideoConverter::OutputWidth, VideoConverter::OutputHeight);
    converter.setDeviceSizeLimit(deviceLimit);
    converter.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
        MessageQueue::Message message;
        if (!queue.take(message, std::chrono::milliseconds(200))) continue;
        result.messages.push_back(message);
        if (ConverterMessage::isError(message.message)) {
            EXPECT_EQ(static_cast<intptr_t>(message.message), message.lParam) << "an error carries its code";
            result.errors.push_back(message.message);
        }
        if (message.message == ConverterMessage::RunEnded) {
            result.ended = true;
            break;
        }
    }
    converter.join();
    converter.releaseCodecs();
    result.stored = converter.storedFrames();
    result.written = converter.writtenFrames();
    result.failure = converter.failure();
    return result;
}

int countVideoFrames(const std::string& path) {
    const std::string out = VideoFixture::run(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        VideoFixture::quote(path));
    return std::atoi(out.c_str());
}

// The presentation times of a video's pictures in display order, in milliseconds after the first
// picture's, as ffprobe decodes them; NaN for a picture without a time.
std::vector<double> presentationTimes(const std::string& path) {
    const std::string csv = VideoFixture::run(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 " +
        VideoFixture::quote(path));
    std::vector<double> times;
    std::istringstream lines(csv);
    std::string line;
    double first = std::nan("");
    while (std::getline(lines, line)) {
        // A picture with side data is followed by an empty line of its own.
        if (line.empty()) continue;
        double seconds = std::nan("");
        if (line.rfind("N/A", 0) != 0) seconds = std::atof(line.c_str());
        if (std::isnan(first)) first = seconds;
        times.push_back((seconds - first) * 1000);
    }
    return times;
}

// What ffprobe reads from the sequence header of a raw H.264 stream: "40:33".
std::string streamSampleAspect(const std::string& path) {
    std::string aspect = VideoFixture::run(
        "ffprobe -v error -f h264 -show_entries stream=sample_aspect_ratio -of "
        "csv=p=0 " +
        VideoFixture::quote(path));
    while (!aspect.empty() && (aspect.back() == '\n' || aspect.back() == ',')) aspect.pop_back();
    return aspect;
}

const std::vector<uint8_t>& expectedTrailer() {
    static const std::vector<uint8_t> trailer = [] {
        std::vector<uint8_t> bytes = {0xFF, 0xFF, 1, 0, 2, 0, 20, 0};
        for (char c : std::string("ZOZ4ONVFh264base1.00")) bytes.push_back(static_cast<uint8_t>(c));
        return bytes;
    }();
    return trailer;
}

// ---- every container converts ----------------------------------------------------------------

struct ContainerCase {
    const char* name;
    const char* file;
    const char* args;
    int rate;               // the whole frame rate the run must choose
    int seconds;            // the duration shown, in whole seconds
    const char* aspect;     // the sample aspect ratio of the stored stream
    bool variable = false;  // the input's pictures are 66.7 ms apart, then 16.7 ms
};

class ContainerTest : public ::testing::TestWithParam<ContainerCase> {};

// The records name the groups a decoder sees: a key frame opens a group numbered by its place in
// the run (sequence 0), and every other frame carries that number and its place in the group.
void expectGroupsOfTheKeyFrames(const ConvertedFile& file,
                                const std::vector<VideoFixture::Picture>& decoded) {
    ASSERT_EQ(file.frames.size(), decoded.size());
    uint32_t group = 0;
    for (size_t k = 0; k < decoded.size(); ++k) {
        if (decoded[k].key) group = static_cast<uint32_t>(k);
        const MediaElement& header = file.frames[k].header;
        EXPECT_EQ(group, header.keyGroup()) << "frame " << k;
        EXPECT_EQ(k - group, header.sequence()) << "frame " << k;
        EXPECT_EQ(header.sequence(), file.timeline[k].sequence()) << "the timeline says the same";
    }
}

TEST_P(ContainerTest, EveryPictureBecomesOneRecordedFrameOfAStreamOthersDecode) {
    const ContainerCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string input = directory.file(c.file);
    ASSERT_TRUE(VideoFixture::make(input, c.args)) << c.args;
    const int pictures = countVideoFrames(input);
    ASSERT_GT(pictures, 0);
    const std::vector<double> times = presentationTimes(input);
    ASSERT_EQ(static_cast<size_t>(pictures), times.size());
    if (c.variable) {
        std::vector<double> steps;
        for (size_t k = 1; k < times.size(); ++k) steps.push_back(times[k] - times[k - 1]);
        EXPECT_NEAR(66.7, *std::max_element(steps.begin(), steps.end()), 0.5) << "15 fps at first";
        EXPECT_NEAR(16.7, *std::min_element(steps.begin(), steps.end()), 0.5) << "60 fps later";
    }

    MessageQueue queue;
    VideoConverter converter(queue);
    const std::string output = directory.file(std::string(c.file) + ".kvf");
    testing::CapturingTraceSink trace;
    const RunResult run = convert(converter, queue, input, output);
    ASSERT_TRUE(run.ended);
    EXPECT_FALSE(trace.contains("held picture")) << "every picture leaves the encoder as its frame at once";
    EXPECT_TRUE(run.errors.empty()) << "first error " << run.errors.front();
    EXPECT_EQ(c.rate, converter.frameRate());
    EXPECT_EQ(pictures, run.stored);
    EXPECT_EQ(ConverterMessage::RunEnded, run.messages.back().message);
    EXPECT_EQ(ConverterMessage::Duration, run.messages.front().message);
    EXPECT_EQ(static_cast<uintptr_t>(converter.minutes()), run.messages.front().wParam);
    EXPECT_EQ(converter.seconds(), run.messages.front().lParam);
    EXPECT_EQ(0, converter.minutes());
    EXPECT_EQ(c.seconds, converter.seconds());
    // A preview after frames 0, 15, 30, ...; the progress climbs to 100 %.
    size_t previews = 0;
    std::vector<uintptr_t> percents;
    for (const MessageQueue::Message& message : run.messages) {
        if (message.message == ConverterMessage::Preview) ++previews;
        if (message.message == ConverterMessage::Progress) percents.push_back(message.wParam);
    }
    EXPECT_EQ(static_cast<size_t>((pictures + 14) / 15), previews);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end())
        << "only changes are posted";
    EXPECT_EQ(100u, percents.back());

    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    EXPECT_EQ("h264", file.ending);
    ASSERT_EQ(static_cast<size_t>(pictures), file.frames.size());
    EXPECT_EQ(file.frames.size(), file.timeline.size());
    for (size_t k = 0; k < file.frames.size(); ++k) {
        const MediaElement& header = file.frames[k].header;
        SCOPED_TRACE("frame " + std::to_string(k));
        // Each picture at its own time; a stream without times at its rate.
        const double time = std::isnan(times[k]) ? static_cast<double>(k) * 1000 / c.rate : times[k];
        EXPECT_NEAR(time, static_cast<double>(header.timestamp()), 1.0);
        if (k > 0) {
            EXPECT_LT(file.frames[k - 1].header.timestamp(), header.timestamp());
        }
        EXPECT_EQ(1000u, header.timestampScale());
        EXPECT_EQ(704, header.width());
        EXPECT_EQ(480, header.height());
        EXPECT_EQ(1u, header.mask().value());
        EXPECT_EQ(FrameTrailer::ConverterSize, header.extraSize());
        const std::vector<uint8_t>& payload = file.frames[k].payload;
        ASSERT_EQ(header.dataSize() + header.extraSize(), payload.size());
        EXPECT_TRUE(std::equal(expectedTrailer().begin(), expectedTrailer().end(), payload.end() - 28));
        EXPECT_EQ(header.mediaID(), file.timeline[k].mediaID());
    }

    // The encoder's settings, as it wrote them into the stream.
    const std::vector<uint8_t>& first = file.frames.front().payload;
    const std::string firstText(first.begin(), first.end());
    const size_t options = firstText.find("options: ");
    ASSERT_NE(std::string::npos, options);
    const std::string settings = firstText.substr(options, firstText.find('\0', options) - options);
    for (const std::string& setting :
         {std::string("cabac=0 "), std::string("ref=1 "), std::string("deblock=1:0:0 "),
          std::string(":0x111 "), std::string("threads=1 "), std::string("bframes=0 "),
          "keyint=" + std::to_string(c.rate) + " ", std::string("rc=abr "), std::string("bitrate=2097 "),
          std::string("qcomp=1.00 "), std::string("qpmin=24 "), std::string("qpmax=46 "),
          std::string("qpstep=4 ")}) {
        EXPECT_NE(std::string::npos, settings.find(setting)) << setting << " not in " << settings;
    }

    const std::string stream = directory.file("stream.h264");
    VideoFixture::writeFile(stream, file.stream(FrameTrailer::ConverterSize));
    EXPECT_EQ(c.aspect, streamSampleAspect(stream)) << "players show the input's shape";
    const std::vector<VideoFixture::Picture> decoded = VideoFixture::probeH264(stream);
    ASSERT_EQ(static_cast<size_t>(pictures), decoded.size());
    for (size_t k = 0; k < decoded.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        EXPECT_EQ(704, decoded[k].width);
        EXPECT_EQ(480, decoded[k].height);
        EXPECT_NE('B', decoded[k].type);
        if (k % static_cast<size_t>(c.rate) == 0) {
            EXPECT_TRUE(decoded[k].key);
        }
    }
    expectGroupsOfTheKeyFrames(file, decoded);
}

const ContainerCase containerCases[] = {
    {"Mp4WithBFramesAndAudio", "in.mp4",
     "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 -c:v libx264 -bf 3 "
     "-c:a aac -shortest",
     25, 2, "10:11"},
    {"MovMpeg4", "in.mov", "-f lavfi -i testsrc=size=160x120:rate=30:duration=1.5 -c:v mpeg4", 30, 1,
     "10:11"},
    {"AviMpeg4WithBFrames", "in.avi",
     "-f lavfi -i testsrc=size=176x144:rate=24:duration=1.5 -c:v mpeg4 -bf 2", 24, 1, "5:6"},
    {"WmvWithAudio", "in.wmv",
     "-f lavfi -i testsrc=size=160x120:rate=15:duration=2 -f lavfi -i sine=duration=2 -c:v wmv2 -c:a wmav2 "
     "-shortest",
     15, 2, "10:11"},
    {"MkvAtNtscRate", "in.mkv",
     "-f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=1.5 -c:v libx264 -bf 2", 30, 1, "10:11"},
    {"FirstStreamIsAudio", "audio-first.mkv",
     "-f lavfi -i sine=duration=1 -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -map 0:a -map 1:v "
     "-c:a libvorbis -c:v libx264",
     25, 1, "10:11"},
    {"ShorterThanOneSecond", "short.mp4",
     "-f lavfi -i testsrc=size=160x120:rate=25:duration=0.4 -c:v libx264", 25, 0, "10:11"},
    {"NonAsciiPath", "vidéo d'été 日本.mp4",
     "-f lavfi -i testsrc=size=160x120:rate=20:duration=1 -c:v libx264", 20, 1, "10:11"},
    // No container: no durations and no time stamps, only the rate in the stream's headers.
    {"RawH264", "in.h264", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx264 -f h264", 25, 1,
     "10:11"},
    // Rates whose frame time is no whole number of milliseconds: 33.3, 33.37 and 16.68 ms.
    {"Mp4At30", "30.mp4", "-f lavfi -i testsrc=size=160x120:rate=30:duration=2 -c:v libx264", 30, 2, "10:11"},
    {"Mp4AtNtscRate", "2997.mp4", "-f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=2 -c:v libx264",
     30, 2, "10:11"},
    {"Mp4AtDoubleNtscRate", "5994.mp4",
     "-f lavfi -i testsrc=size=160x120:rate=60000/1001:duration=1 -c:v libx264", 60, 1, "10:11"},
    // One second at 15 fps, then one at 60 fps: 75 pictures, 250/7 fps on average.
    {"VariableRate", "vfr.mp4",
     "-f lavfi -i \"testsrc=size=160x120:rate=60:duration=2,select='gte(t\\,1)+not(mod(n\\,4))'\" -fps_mode "
     "vfr "
     "-c:v libx264",
     36, 2, "10:11", true},
    // 16:9 at 704 × 480: 704 × 40 : 480 × 33.
    {"WideScreen", "wide.mp4", "-f lavfi -i testsrc=size=640x360:rate=25:duration=1 -c:v libx264", 25, 1,
     "40:33"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ContainerTest, ::testing::ValuesIn(containerCases),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) { return info.param.name; });

// ---- pictures shown turned ----------------------------------------------------------------------

// An upright 320 × 240 picture, 0.4 s at 25 fps: a red band along the top with a green corner at
// its left end, blue below. The filter that follows turns it into the picture the file stores.
const std::string UprightPattern =
    "-f lavfi -i \"color=c=blue:s=320x240:r=25:d=0.4,drawbox=x=0:y=0:w=320:h=60:color=red:t=fill,"
    "drawbox=x=0:y=0:w=60:h=60:color=lime:t=fill,";

// The first picture of a video as ffmpeg shows it (turned as its file says), in RGB.
std::string firstPictureRgb(const std::string& path, const std::string& format = "") {
    return VideoFixture::run("ffmpeg -nostdin -v error " + format + " -i " + VideoFixture::quote(path) +
                             " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}

// The colours where the upright pattern has its green corner, its red band, and blue twice (in
// the middle and at the left); 'R', 'G' or 'B' where a colour is clear, '?' elsewhere.
std::string patternColours(const std::string& rgb, int width, int height) {
    if (rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) return "no picture";
    const int places[4][2] = {{width / 16, height / 12},
                              {width * 7 / 8, height / 12},
                              {width / 2, height * 5 / 6},
                              {width / 16, height * 5 / 6}};
    std::string colours;
    for (const auto& place : places) {
        const size_t at =
            (static_cast<size_t>(place[1]) * static_cast<size_t>(width) + static_cast<size_t>(place[0])) * 3;
        const int r = static_cast<uint8_t>(rgb[at]);
        const int g = static_cast<uint8_t>(rgb[at + 1]);
        const int b = static_cast<uint8_t>(rgb[at + 2]);
        char colour = '?';
        if (r > 160 && g < 90 && b < 90) colour = 'R';
        if (g > 160 && r < 90 && b < 90) colour = 'G';
        if (b > 160 && r < 90 && g < 90) colour = 'B';
        colours += colour;
    }
    return colours;
}

struct TurnCase {
    const char* name;
    const char* storedAs;  // the filter that makes the stored picture from the upright one
    const char* rotate;    // the file's rotate tag that tells players to turn it back; "": none
    int turns;             // the clockwise quarter turns the run must apply
};

class TurnTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnTest, APictureTheInputShowsTurnedIsStoredUprightInTheShapeItIsShown) {
    const TurnCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string stored = directory.file("stored.mp4");
    ASSERT_TRUE(VideoFixture::make(stored, UprightPattern + c.storedAs + "\" -c:v libx264"));
    std::string input = stored;
    if (*c.rotate != '\0') {
        // Debian's ffmpeg writes the display matrix for the tag only when it copies the stream.
        input = directory.file("tagged.mp4");
        ASSERT_TRUE(VideoFixture::make(
            input, "-i " + VideoFixture::quote(stored) + " -c copy -metadata:s:v rotate=" + c.rotate));
    }
    ASSERT_EQ("GRBB", patternColours(firstPictureRgb(input), 320, 240)) << "ffmpeg shows the input upright";

    MessageQueue queue;
    VideoConverter converter(queue);
    const std::string output = directory.file("turned.kvf");
    const RunResult run = convert(converter, queue, input, output);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(10, run.stored);
    EXPECT_EQ(c.turns, converter.quarterTurns());

    const ConvertedFile file(output);
    ASSERT_EQ(10u, file.frames.size());
    for (size_t k = 0; k < file.frames.size(); ++k) EXPECT_EQ(k * 40, file.frames[k].header.timestamp());
    const std::string stream = directory.file("turned.h264");
    VideoFixture::writeFile(stream, file.stream(FrameTrailer::ConverterSize));
    EXPECT_EQ("GRBB", patternColours(firstPictureRgb(stream, "-f h264"), 704, 480)) << "stored upright";
    EXPECT_EQ("10:11", streamSampleAspect(stream)) << "shown 4:3, as the input is";
}

const TurnCase turnCases[] = {
    {"Upright", "null", "", 0},
    {"TaggedRotate90", "transpose=clock", "90", 3},
    {"TaggedRotate180", "hflip,vflip", "180", 2},
    {"TaggedRotate270", "transpose=cclock", "270", 1},
};

INSTANTIATE_TEST_SUITE_P(Inputs, TurnTest, ::testing::ValuesIn(turnCases),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

// ---- the frame rate ---------------------------------------------------------------------------

TEST(VideoConverterFrameRateTest, AverageRateFirstThenPacketsOverSecondsRoundedAndNeverZero) {
    struct Case {
        int num, den;
        int64_t packets;
        double seconds;
        int fallbackNum, fallbackDen;
        int expected;
    } cases[] = {
        {25, 1, 250, 10.0, 0, 0, 25},   // the stream's own rate wins over the count
        {30000, 1001, 0, 0, 0, 0, 30},  // NTSC rounds to 30
        {24000, 1001, 0, 0, 0, 0, 24}, {0, 0, 250, 10.0, 0, 0, 25},  // unknown rate: packets over seconds
        {0, 1, 251, 9.96, 0, 0, 25},   {0, 0, 3, 10.0, 0, 0, 1},     // below one frame per second is one
        {0, 0, 0, 0.0, 50, 1, 50},                                  // nothing measured: the container's guess
        {0, 0, 100, 0.0, 0, 0, 25},                                 // no duration at all: no division by zero
        {0, 0, 0, 0.0, 0, 0, 25},      {1, 0, 10, -1.0, 0, 0, 25},  // damaged values are not rates
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, VideoConverter::chooseFrameRate(c.num, c.den, c.packets, c.seconds,
                                                              c.fallbackNum, c.fallbackDen))
            << c.num << "/" << c.den << " " << c.packets << " packets over " << c.seconds << " s";
    }
}

// ---- bad input ----------------------------------------------------------------------------------

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    VideoFixture::writeFile(path, bytes);
}

struct BadInputCase {
    const char* name;
    // Makes the input in `directory` and returns its path.
    std::string (*make)(const TemporaryDirectory& directory);
    std::vector<uint32_t> codes;  // any of these is the right answer
    const char* reason;           // in the cause the run gives
};

std::string missingFile(const TemporaryDirectory& d) {
    return d.file("missing.mp4");
}
std::string emptyFile(const TemporaryDirectory& d) {
    writeBytes(d.file("empty.mp4"), {});
    return d.file("empty.mp4");
}
std::string textFile(const TemporaryDirectory& d) {
    const std::string text = "this is a shopping list, not a video\nmilk\neggs\n";
    writeBytes(d.file("list.mp4"), std::vector<uint8_t>(text.begin(), text.end()));
    return d.file("list.mp4");
}
std::string cutMp4(const TemporaryDirectory& d) {
    // The index of an mp4 is written last: cutting the file loses it.
    const std::string whole = d.file("whole.mp4");
    if (!VideoFixture::make(whole, "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264"))
        return whole;
    std::vector<uint8_t> bytes = VideoFixture::readFile(whole);
    bytes.resize(bytes.size() / 2);
    writeBytes(d.file("cut.mp4"), bytes);
    return d.file("cut.mp4");
}
std::string randomBytes(const TemporaryDirectory& d) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(64 * 1024);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    writeBytes(d.file("noise.avi"), bytes);
    return d.file("noise.avi");
}
std::string fifo(const TemporaryDirectory& d) {
    // Without a writer, opening it would wait for ever.
    mkfifo(d.file("pipe.mp4").c_str(), 0600);
    return d.file("pipe.mp4");
}
std::string folder(const TemporaryDirectory& d) {
    mkdir(d.file("clips.mp4").c_str(), 0700);
    return d.file("clips.mp4");
}
std::string device(const TemporaryDirectory&) {
    return "/dev/zero";
}
std::string audioOnly(const TemporaryDirectory& d) {
    VideoFixture::make(d.file("sound.mp4"), "-f lavfi -i sine=duration=1 -c:a aac");
    return d.file("sound.mp4");
}

const BadInputCase badInputCases[] = {
    {"MissingFile", missingFile, {ConverterMessage::FileOpenError}, "No such file or directory"},
    {"EmptyFile", emptyFile, {ConverterMessage::FileOpenError}, "Invalid data found"},
    {"TextFileNamedMp4", textFile, {ConverterMessage::FileOpenError}, "Invalid data found"},
    {"Mp4CutBeforeItsIndex", cutMp4, {ConverterMessage::FileOpenError}, "Invalid data found"},
    {"RandomBytes",
     randomBytes,
     {ConverterMessage::FileOpenError, ConverterMessage::StreamInfoNotFound, ConverterMessage::NoVideoStream},
     "noise.avi"},
    {"AudioOnly", audioOnly, {ConverterMessage::NoVideoStream}, "holds no video stream"},
    {"Fifo",
     fifo,
     {ConverterMessage::FileOpenError},
     "is a pipe (FIFO), not a video file; the input is read twice"},
    {"Directory", folder, {ConverterMessage::FileOpenError}, "is a directory, not a video file"},
    {"Device", device, {ConverterMessage::FileOpenError}, "is a device, not a video file"},
};

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, EndsWithItsErrorAndLeavesEveryFileAsItWas) {
    TemporaryDirectory directory;
    const std::string input = GetParam().make(directory);
    // A pipe or a device would not give back its bytes (or never stop giving them).
    struct stat inputStatus {};
    const bool regular = stat(input.c_str(), &inputStatus) == 0 && S_ISREG(inputStatus.st_mode);
    const std::vector<uint8_t> inputBefore = regular ? VideoFixture::readFile(input) : std::vector<uint8_t>();
    // A file already at the output path: the run must neither remove it nor mark its end.
    const std::string output = directory.file("existing.kvf");
    const std::vector<uint8_t> outputBefore = {'k', 'e', 'e', 'p'};
    writeBytes(output, outputBefore);

    MessageQueue queue;
    VideoConverter converter(queue);
    const RunResult run = convert(converter, queue, input, output);
    ASSERT_TRUE(run.ended) << "the run must end and say so";
    ASSERT_EQ(1u, run.errors.size());
    const std::vector<uint32_t>& codes = GetParam().codes;
    EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), run.errors[0])) << "got " << run.errors[0];
    EXPECT_EQ(0, run.stored);
    EXPECT_EQ(ConversionFailure::Kind::Input, run.failure.kind());
    EXPECT_NE(std::string::npos, run.failure.reason().find(GetParam().reason)) << run.failure.reason();
    EXPECT_NE(std::string::npos, run.failure.reason().find(input)) << "the cause names the input";
    EXPECT_EQ(outputBefore, VideoFixture::readFile(output));
    if (regular) {
        EXPECT_EQ(inputBefore, VideoFixture::readFile(input));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(badInputCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

// Reports a chosen amount of free space for every file system, or fails to tell with `error`.
class FreeSpaceFileSystem : public FileSystemWrapper {
public:
    explicit FreeSpaceFileSystem(uint64_t freeBytes, int error = 0)
        : FileSystemWrapper(IFileSystem::current()),
          _freeBytes(freeBytes),
          _error(error),
          _previous(IFileSystem::install(this)) {}
    ~FreeSpaceFileSystem() override { IFileSystem::install(_previous); }

    int statvfs(const char* path, struct statvfs* status) override {
        if (_error != 0) {
            errno = _error;
            return -1;
        }
        const int result = FileSystemWrapper::statvfs(path, status);
        status->f_frsize = 4096;
        status->f_bavail = _freeBytes / 4096;
        return result;
    }

private:
    uint64_t _freeBytes;
    int _error;
    IFileSystem* _previous;
};

// Makes the reads of one file fail with EIO from byte `from` on, in the `opening`th time it is
// opened and later (the converter opens its input once to measure it and once to convert it).
class FailingInputFileSystem : public FileSystemWrapper {
public:
    FailingInputFileSystem(std::string path, int opening, uint64_t from)
        : FileSystemWrapper(IFileSystem::current()),
          _path(std::move(path)),
          _opening(opening),
          _from(from),
          _previous(IFileSystem::install(this)) {}
    ~FailingInputFileSystem() override { IFileSystem::install(_previous); }

    int open(const char* path, int flags, mode_t mode) override {
        const int handle = FileSystemWrapper::open(path, flags, mode);
        std::lock_guard<std::mutex> lock(_mutex);
        if (handle >= 0 && _path == path && ++_openings >= _opening) _failing = handle;
        return handle;
    }
    int close(int handle) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (handle == _failing) _failing = -1;
        }
        return FileSystemWrapper::close(handle);
    }
    ssize_t pread(int handle, void* buffer, size_t length, uint64_t offset) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (handle == _failing && offset + length > _from) {
                errno = EIO;
                return -1;
            }
        }
        return FileSystemWrapper::pread(handle, buffer, length, offset);
    }

private:
    std::mutex _mutex;
    std::string _path;
    int _opening;
    uint64_t _from;
    int _openings = 0;
    int _failing = -1;
    IFileSystem* _previous;
};

TEST(ConverterInputTest, AReadErrorIsReportedAsOneAndNotTakenForTheEndOfTheVideo) {
    TemporaryDirectory directory;
    // A transport stream is read front to back: nothing at its end is needed to open it.
    const std::string input = directory.file("in.ts");
    ASSERT_TRUE(
        VideoFixture::make(input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=8 -c:v libx264"));
    const uint64_t half = VideoFixture::readFile(input).size() / 2;
    const struct {
        const char* what;
        int opening;  // 1: already while measuring, 2: while converting
        bool stores;  // some frames are stored before the error
        const char* reason;
    } cases[] = {
        {"measuring", 1, false, "failed after "},
        {"converting", 2, true, " of 200 frames: Input/output error; the "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = directory.file(std::string(c.what) + ".kvf");
        MessageQueue queue;
        VideoConverter converter(queue);
        RunResult run;
        {
            FailingInputFileSystem fileSystem(input, c.opening, half);
            run = convert(converter, queue, input, output);
        }
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(std::vector<uint32_t>{ConverterMessage::FileOpenError}, run.errors);
        EXPECT_EQ(ConversionFailure::Kind::Input, run.failure.kind());
        EXPECT_NE(std::string::npos, run.failure.reason().find("reading " + input + " failed after "))
            << run.failure.reason();
        EXPECT_NE(std::string::npos, run.failure.reason().find(c.reason)) << run.failure.reason();
        EXPECT_NE(std::string::npos, run.failure.reason().find("Input/output error")) << run.failure.reason();
        if (c.stores) {
            EXPECT_GT(run.stored, 50);
            EXPECT_LT(run.stored, 200);
            const ConvertedFile file(output);
            ASSERT_TRUE(file.opened);
            EXPECT_EQ("", file.fault);
            EXPECT_EQ(static_cast<size_t>(run.stored), file.frames.size()) << "what was read is kept";
        } else {
            EXPECT_EQ(0, run.stored);
            struct stat info {};
            EXPECT_NE(0, stat(output.c_str(), &info)) << "no output before the input was measured";
        }
    }
}

TEST(ConverterInputTest, AFileThatEndsEarlyConvertsWhatItHoldsAndSaysHowMuchOfItWasFound) {
    TemporaryDirectory directory;
    const std::string whole = directory.file("whole.mp4");
    // The index goes first, so the cut file still announces all 200 frames.
    ASSERT_TRUE(VideoFixture::make(
        whole, "-f lavfi -i testsrc=size=160x120:rate=25:duration=8 -c:v libx264 -movflags +faststart"));
    std::vector<uint8_t> bytes = VideoFixture::readFile(whole);
    bytes.resize(bytes.size() / 2);
    const std::string cut = directory.file("cut.mp4");
    writeBytes(cut, bytes);

    MessageQueue queue;
    VideoConverter converter(queue);
    const RunResult complete = convert(converter, queue, whole, directory.file("whole.kvf"));
    EXPECT_EQ(200, complete.stored);
    EXPECT_EQ("", converter.inputNote()) << "a whole file ends where it says";

    const RunResult run = convert(converter, queue, cut, directory.file("cut.kvf"));
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_FALSE(run.failure.failed()) << run.failure.reason();
    ASSERT_GT(run.stored, 50);
    ASSERT_LT(run.stored, 200);
    EXPECT_EQ(cut + " ends early: " + std::to_string(run.stored) +
                  " of the 200 frames it announces were found and converted",
              converter.inputNote());
    EXPECT_EQ(static_cast<size_t>(run.stored), ConvertedFile(directory.file("cut.kvf")).frames.size());
}

// ---- bad output -----------------------------------------------------------------------------------

class ConverterOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        _input = _directory.file("in.mp4");
        ASSERT_TRUE(
            VideoFixture::make(_input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v libx264"));
    }

    TemporaryDirectory _directory;
    std::string _input;
    MessageQueue _queue;
};

TEST_F(ConverterOutputTest, AnOutputThatCannotBeCreatedEndsTheRunWithTheWriteError) {
    writeBytes(_directory.file("a-file"), {'x'});
    const struct {
        std::string output;
        std::string reason;
    } cases[] = {
        {_directory.file("no-such-folder/out.kvf"),
         "cannot create " + _directory.file("no-such-folder/out.kvf") + ": No such file or directory"},
        // A folder that is a file: not writable even for root.
        {_directory.file("a-file/out.kvf"), "Not a directory"},
        {_directory.file(std::string(300, 'n') + ".kvf"), "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        VideoConverter converter(_queue);
        const RunResult run = convert(converter, _queue, _input, c.output);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(std::vector<uint32_t>{ConverterMessage::FileWriteError}, run.errors);
        EXPECT_EQ(0, run.stored);
        EXPECT_EQ(ConversionFailure::Kind::Output, run.failure.kind());
        EXPECT_NE(std::string::npos, run.failure.reason().find(c.reason)) << run.failure.reason();
    }
    EXPECT_EQ(std::vector<uint8_t>{'x'}, VideoFixture::readFile(_directory.file("a-file")));

    {
        // A folder the user may not write into (root may write anywhere, so it is simulated).
        testing::FaultInjectingFileSystem fileSystem;
        fileSystem.failOpens(O_CREAT, EACCES);
        VideoConverter converter(_queue);
        const RunResult run = convert(converter, _queue, _input, _directory.file("denied.kvf"));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(std::vector<uint32_t>{ConverterMessage::FileWriteError}, run.errors);
        EXPECT_NE(std::string::npos, run.failure.reason().find("Permission denied")) << run.failure.reason();
    }
    {
        // No free-space figure for the output's file system: the half-made file goes again.
        FreeSpaceFileSystem fileSystem(0, EIO);
        VideoConverter converter(_queue);
        const RunResult run = convert(converter, _queue, _input, _directory.file("unsized.kvf"));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(std::vector<uint32_t>{ConverterMessage::FileWriteError}, run.errors);
        struct stat info {};
        EXPECT_NE(0, stat(_directory.file("unsized.kvf").c_str(), &info));
    }
}

TEST_F(ConverterOutputTest, AFullDeviceRefusesTheFrameThatDoesNotFitAndKeepsTheOnesBefore) {
    // Room for a few pages only: 400 noisy frames of about 10 KB do not fit.
    const std::string input = _directory.file("long.mp4");
    ASSERT_TRUE(VideoFixture::make(
        input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=16 -vf noise=alls=80:allf=t -c:v libx264"));
    const std::string output = _directory.file("small.kvf");
    VideoConverter converter(_queue);
    const RunResult run = convert(converter, _queue, input, output, 4096 + 5 * 524288);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(std::vector<uint32_t>{ConverterMessage::FileWriteError}, run.errors);
    ASSERT_GT(run.stored, 0);
    EXPECT_LT(run.stored, 400);
    EXPECT_EQ(run.stored + 1, run.written) << "the refused frame is counted, nothing after it is tried";
    EXPECT_EQ(ConversionFailure::Kind::StorageFull, run.failure.kind());
    EXPECT_NE(std::string::npos,
              run.failure.reason().find("the storage is full: " + std::to_string(run.stored) +
                                        " of 400 frames stored (about "))
        << run.failure.reason();
    EXPECT_NE(std::string::npos, run.failure.reason().find(" needed, 2.5 MiB available)"))
        << run.failure.reason();

    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault) << "the frames stored before the device was full hold together";
    EXPECT_EQ("h264", file.ending);
    EXPECT_EQ(static_cast<size_t>(run.stored), file.frames.size());
    EXPECT_EQ(static_cast<size_t>(run.stored), file.timeline.size());
}

TEST_F(ConverterOutputTest, AVideoThatCannotFitIsRefusedBeforeTheOutputIsTouchedUnlessWhatFitsIsKept) {
    // 60 s at 2 Mibit/s is 15 MiB, in pages of their own; the storage may have 6.
    const std::string input = _directory.file("minute.mp4");
    ASSERT_TRUE(
        VideoFixture::make(input, "-f lavfi -i testsrc=size=160x120:rate=10:duration=60 -c:v libx264"));
    const std::string output = _directory.file("small.kvf");
    writeBytes(output, {'o', 'l', 'd'});
    const uint64_t limit = 6ull << 20;
    {
        VideoConverter converter(_queue);
        converter.setKeepWhatFits(false);
        const RunResult run = convert(converter, _queue, input, output, limit);
        ASSERT_TRUE(run.ended);
        EXPECT_TRUE(run.errors.empty()) << "the dialog never sees this refusal: it keeps what fits";
        EXPECT_EQ(0, run.written);
        EXPECT_EQ(ConversionFailure::Kind::TooSmall, run.failure.kind());
        EXPECT_NE(std::string::npos,
                  run.failure.reason().find("the video does not fit the storage: at the encoder's 2 Mbit/s "
                                            "about 16.5 MiB needed, 6.0 MiB "
                                            "available (the storage size asked for); about the first "))
            << run.failure.reason();
        EXPECT_NE(std::string::npos, run.failure.reason().find(" of 600 frames would fit"))
            << run.failure.reason();
        EXPECT_EQ((std::vector<uint8_t>{'o', 'l', 'd'}), VideoFixture::readFile(output));
    }
    {
        // The same storage, with the free space larger than what is needed: no refusal.
        VideoConverter converter(_queue);
        converter.setKeepWhatFits(false);
        const RunResult run = convert(converter, _queue, _input, output, limit);
        EXPECT_TRUE(run.errors.empty());
        EXPECT_FALSE(run.failure.failed()) << run.failure.reason();
        EXPECT_EQ(100, run.stored);
    }
}

TEST_F(ConverterOutputTest,
       AVideoSplitIntoNumberedStoragesKeepsEveryFrameOnceEachStorageStartingWithAKeyFrame) {
    // 400 noisy frames; a storage of 2 MiB holds one page of them.
    const std::string input = _directory.file("noisy.mp4");
    ASSERT_TRUE(VideoFixture::make(
        input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=16 -vf noise=alls=80:allf=t -c:v libx264"));
    const std::string output = _directory.file("split.kvf");
    VideoConverter converter(_queue);
    converter.setNumberedFiles(true);
    converter.setKeepWhatFits(false);
    const RunResult run = convert(converter, _queue, input, output, 2ull << 20);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_FALSE(run.failure.failed()) << run.failure.reason();
    EXPECT_EQ(400, run.stored);
    EXPECT_EQ(400, run.written) << "a frame encoded again for the next storage is counted once";
    const std::vector<std::string>& outputs = converter.outputs();
    ASSERT_GT(outputs.size(), 2u);
    struct stat info {};
    EXPECT_NE(0, stat(output.c_str(), &info)) << "the chosen name itself is not written";

    std::vector<uint64_t> times;
    for (size_t k = 0; k < outputs.size(); ++k) {
        SCOPED_TRACE(outputs[k]);
        EXPECT_EQ(OutputPath::numbered(output, static_cast<int>(k) + 1), outputs[k]);
        const ConvertedFile file(outputs[k]);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ("", file.fault);
        EXPECT_EQ("h264", file.ending);
        ASSERT_FALSE(file.frames.empty());
        EXPECT_EQ(0, file.frames.front().header.sequence()) << "a storage starts with a key frame";
        EXPECT_EQ(file.frames.size(), file.timeline.size());
        for (const ConvertedFile::Frame& frame : file.frames) times.push_back(frame.header.timestamp());
    }
    // Every picture's time once, in order: nothing lost or doubled where a storage ends.
    ASSERT_EQ(400u, times.size());
    for (size_t k = 0; k < times.size(); ++k) EXPECT_EQ(k * 40, times[k]) << k;
}

TEST_F(ConverterOutputTest, TheStorageTakesTheFreeSpaceUpToOneGibibyte) {
    const struct {
        uint64_t freeBytes;
        uint64_t limit;
        uint64_t deviceSize;
    } cases[] = {
        {1536ull << 20, 0, 1ull << 30},            // 1.5 GB free: capped
        {300ull << 20, 0, 300ull << 20},           // 300 MB free: all of it
        {300ull << 20, 64ull << 20, 64ull << 20},  // a smaller cap wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freeBytes);
        const std::string output = _directory.file("sized.kvf");
        {
            FreeSpaceFileSystem fileSystem(c.freeBytes);
            VideoConverter converter(_queue);
            const RunResult run = convert(converter, _queue, _input, output, c.limit);
            EXPECT_TRUE(run.errors.empty());
        }
        const ConvertedFile file(output);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ((c.deviceSize - 4096) / VideoConverter::PageSize, file.pageCount);
    }
}

TEST_F(ConverterOutputTest, ADiskThatFillsUpStopsTheRunWithEverythingStoredSoFarReadable) {
    const std::string input = _directory.file("noisy.mp4");
    ASSERT_TRUE(VideoFixture::make(
        input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=8 -vf noise=alls=80:allf=t -c:v libx264"));
    const std::string output = _directory.file("full.kvf");
    RunResult run;
    {
        // The disk has room for a few pages only, far less than its free-space figure said.
        testing::FaultInjectingFileSystem fileSystem;
        fileSystem.failFallocatesBeyond(4096 + 5 * 524288, ENOSPC);
        VideoConverter converter(_queue);
        run = convert(converter, _queue, input, output);
    }
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(std::vector<uint32_t>{ConverterMessage::FileWriteError}, run.errors);
    EXPECT_EQ(ConversionFailure::Kind::StorageFull, run.failure.kind());
    // The file system here says it has room while it has none, so only the counts can be right.
    EXPECT_NE(std::string::npos, run.failure.reason().find(" is full: " + std::to_string(run.stored) +
                                                           " of 200 frames stored (about 3.5 MiB needed, "))
        << run.failure.reason();
    ASSERT_GT(run.stored, 0);
    EXPECT_LT(run.stored, 200);
    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    EXPECT_EQ(static_cast<size_t>(run.stored), file.frames.size());
    EXPECT_EQ("h264", file.ending);
}

TEST_F(ConverterOutputTest, AWriteThatFailsMidRunEndsTheRunWithTheWriteError) {
    const std::string input = _directory.file("noisy.mp4");
    ASSERT_TRUE(VideoFixture::make(
        input, "-f lavfi -i testsrc=size=160x120:rate=25:duration=8 -vf noise=alls=80:allf=t -c:v libx264"));
    const std::string output = _directory.file("broken.kvf");
    {
        testing::FaultInjectingFileSystem fileSystem;
        // The format and the first pages go through; then every write fails.
        testing::Fault broken;
        broken.skip = 6;
        broken.count = -1;
        broken.error = EIO;
        fileSystem.inject(broken);
        VideoConverter converter(_queue);
        const RunResult run = convert(converter, _queue, input, output);
        ASSERT_TRUE(run.ended);
        ASSERT_FALSE(run.errors.empty());
        EXPECT_EQ(ConverterMessage::FileWriteError, run.errors.front());
        EXPECT_LT(run.stored, 200);
    }
    // Whether the storage opens again depends on which write failed: the track list may name a
    // page that never reached the disk, and open only checks, it does not repair yet.
    const ConvertedFile file(output);
    EXPECT_NE("h264", file.ending) << "the closing bytes could not be written either";
}

TEST_F(ConverterOutputTest, AnOversizedFrameIsDroppedWithItsErrorAndTheRunGoesOn) {
    // The first frame carries the stream's headers on top of a key frame and is the biggest:
    // with the limit just under it, it is reported and skipped, the numbering leaves no gap,
    // and the next picture starts a new group so that what is stored still decodes.
    const std::string output = _directory.file("limited.kvf");
    const uint32_t limit = 8000;
    VideoConverter converter(_queue, limit);
    const RunResult run = convert(converter, _queue, _input, output);
    ASSERT_TRUE(run.ended);
    ASSERT_FALSE(run.errors.empty());
    for (uint32_t code : run.errors) EXPECT_EQ(ConverterMessage::EncodedFrameTooBig, code);
    EXPECT_EQ(100, run.stored + static_cast<int32_t>(run.errors.size()));
    const ConvertedFile file(output);
    ASSERT_EQ(static_cast<size_t>(run.stored), file.frames.size());
    for (size_t k = 0; k < file.frames.size(); ++k) {
        const MediaElement& header = file.frames[k].header;
        // Each stored frame keeps its picture's time at 25 fps; a dropped one leaves its gap.
        EXPECT_EQ(0u, header.timestamp() % 40) << k;
        EXPECT_LT(header.timestamp(), 4000u) << k;
        if (k > 0) {
            EXPECT_LT(file.frames[k - 1].header.timestamp(), header.timestamp()) << k;
        }
        EXPECT_LE(header.dataSize(), limit);
    }
    const std::string stream = _directory.file("limited.h264");
    VideoFixture::writeFile(stream, file.stream(FrameTrailer::ConverterSize));
    const std::vector<VideoFixture::Picture> decoded = VideoFixture::probeH264(stream);
    ASSERT_EQ(static_cast<size_t>(run.stored), decoded.size());
    EXPECT_TRUE(decoded.front().key);
    expectGroupsOfTheKeyFrames(file, decoded);
}

// Queues what is posted and stops the converter when a chosen message arrives, as a watcher
// whose user presses Stop at that moment.
class StoppingTarget : public IMessageTarget {
public:
    StoppingTarget(MessageQueue& queue, uint32_t stopAt) : _queue(queue), _stopAt(stopAt) {}
    void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        _queue.post(message, wParam, lParam);
        if (message == _stopAt && converter != nullptr) converter->stop();
    }
    VideoConverter* converter = nullptr;

private:
    MessageQueue& _queue;
    uint32_t _stopAt;
};

TEST_F(ConverterOutputTest, StopAfterMeasuringLeavesAnExistingOutputUntouched) {
    const std::string output = _directory.file("kept.kvf");
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    writeBytes(output, before);
    StoppingTarget target(_queue, ConverterMessage::Duration);
    VideoConverter converter(target);
    target.converter = &converter;
    const RunResult run = convert(converter, _queue, _input, output);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(0, run.stored);
    EXPECT_EQ(before, VideoFixture::readFile(output));
}

TEST_F(ConverterOutputTest, APreviousOutputGoesBetweenTheRemovingMessagesAndThePreviewHoldsTheRunsPicture) {
    const std::string output = _directory.file("again.kvf");
    VideoConverter converter(_queue);
    EXPECT_FALSE(converter.previewPicture().read()) << "nothing before the first preview";
    auto indexOf = [](const RunResult& run, uint32_t message) {
        for (size_t i = 0; i < run.messages.size(); ++i) {
            if (run.messages[i].message == message) return static_cast<ptrdiff_t>(i);
        }
        return static_cast<ptrdiff_t>(-1);
    };

    const RunResult first = convert(converter, _queue, _input, output);
    ASSERT_TRUE(first.errors.empty());
    EXPECT_EQ(-1, indexOf(first, ConverterMessage::RemovingStarted)) << "there was nothing to delete";
    EXPECT_EQ(-1, indexOf(first, ConverterMessage::RemovingEnded));
    {
        const PreviewPicture::Reading picture = converter.previewPicture().read();
        ASSERT_TRUE(picture);
        EXPECT_EQ(VideoConverter::OutputWidth, picture.width());
        EXPECT_EQ(VideoConverter::OutputHeight, picture.height());
        // The test pattern's bars: the picture is neither black nor flat.
        const uint8_t* y = picture.y();
        EXPECT_NE(y[10 * picture.yStride() + 20], y[10 * picture.yStride() + 600]);
    }

    const RunResult second = convert(converter, _queue, _input, output);
    ASSERT_TRUE(second.errors.empty());
    const ptrdiff_t started = indexOf(second, ConverterMessage::RemovingStarted);
    const ptrdiff_t ended = indexOf(second, ConverterMessage::RemovingEnded);
    ASSERT_GE(started, 0);
    EXPECT_EQ(started + 1, ended);
    EXPECT_LT(ended, indexOf(second, ConverterMessage::Preview))
        << "the old file went before the first frame";
    EXPECT_EQ(100, second.stored);
}

TEST_F(ConverterOutputTest, StopEndsTheRunWithAValidStorageAndTheConverterRunsAgain) {
    const std::string output = _directory.file("stopped.kvf");
    StoppingTarget target(_queue, ConverterMessage::Preview);
    VideoConverter converter(target);
    target.converter = &converter;
    ASSERT_TRUE(
        converter.configure(_input, output, VideoConverter::OutputWidth, VideoConverter::OutputHeight));
    ASSERT_TRUE(converter.start());
    EXPECT_FALSE(converter.configure(_input, "elsewhere.kvf", 704, 480)) << "not while a run is in progress";
    converter.join();
    std::vector<MessageQueue::Message> messages = _queue.pending();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(ConverterMessage::RunEnded, messages.back().message);
    for (const MessageQueue::Message& message : messages)
        EXPECT_FALSE(ConverterMessage::isError(message.message));
    const int32_t stored = converter.storedFrames();
    EXPECT_GE(stored, 1);
    EXPECT_LT(stored, 100) << "the stop ended the run early";
    converter.releaseCodecs();
    {
        const ConvertedFile file(output);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ("", file.fault);
        EXPECT_EQ("h264", file.ending);
        EXPECT_EQ(static_cast<size_t>(stored), file.frames.size());
    }

    // The same converter, storage and recorder serve the next run from scratch.
    MessageQueue next;
    VideoConverter again(next);
    const RunResult second = convert(again, next, _input, output);
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(100, second.stored);
    while (_queue.take(messages.front(), std::chrono::milliseconds(0))) {
    }
    target.converter = nullptr;
    const RunResult third = convert(converter, _queue, _input, output);
    EXPECT_TRUE(third.errors.empty());
    EXPECT_EQ(100, third.stored);
    const ConvertedFile file(output);
    EXPECT_EQ(100u, file.frames.size());
    EXPECT_EQ(0u, file.frames.front().header.timestamp()) << "the time stamps start over with each run";
}

// ---- a stop from the watcher's thread -----------------------------------------------------------

// When the watcher stops the run, counted in the progress it was told of: 0 stops at once.
struct WatcherStopCase {
    const char* name;
    int32_t atPercent;
};

class WatcherStopTest : public ConverterOutputTest, public ::testing::WithParamInterface<WatcherStopCase> {};

// The decoding thread runs ahead of the encoder and may wait on either side of the queue; wherever
// the stop finds it, the run ends, and what was stored is a valid storage.
TEST_P(WatcherStopTest, EndsTheRunWithEveryStoredFrameReadable) {
    const std::string output = _directory.file("watched.kvf");
    av_log_set_level(AV_LOG_FATAL);
    VideoConverter converter(_queue);
    ASSERT_TRUE(
        converter.configure(_input, output, VideoConverter::OutputWidth, VideoConverter::OutputHeight));
    ASSERT_TRUE(converter.start());
    if (GetParam().atPercent == 0) converter.stop();
    std::vector<uint32_t> errors;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        MessageQueue::Message message;
        if (!_queue.take(message, std::chrono::milliseconds(200))) continue;
        if (ConverterMessage::isError(message.message)) errors.push_back(message.message);
        if (message.message == ConverterMessage::Progress &&
            static_cast<int32_t>(message.wParam) >= GetParam().atPercent)
            converter.stop();
        ended = message.message == ConverterMessage::RunEnded;
    }
    ASSERT_TRUE(ended);
    converter.join();
    converter.releaseCodecs();
    EXPECT_TRUE(errors.empty());
    const int32_t stored = converter.storedFrames();
    EXPECT_LE(stored, 100);
    EXPECT_EQ(stored, converter.writtenFrames()) << "every frame handed to the recorder was stored";
    if (stored > 0) {
        const ConvertedFile file(output);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ("", file.fault);
        EXPECT_EQ("h264", file.ending);
        EXPECT_EQ(static_cast<size_t>(stored), file.frames.size());
    }
}

const WatcherStopCase watcherStopCases[] = {
    {"AtOnce", 0},
    {"AfterTheFirstFrames", 1},
    {"HalfWay", 50},
    {"AtTheLastPictures", 99},
};

INSTANTIATE_TEST_SUITE_P(Points, WatcherStopTest, ::testing::ValuesIn(watcherStopCases),
                         [](const ::testing::TestParamInfo<WatcherStopCase>& info) {
                             return info.param.name;
                         });

TEST_F(ConverterOutputTest, DestroyingTheConverterMidRunStopsBothThreadsAndKeepsAValidStorage) {
    const std::string output = _directory.file("destroyed.kvf");
    av_log_set_level(AV_LOG_FATAL);
    int32_t stored = 0;
    {
        VideoConverter converter(_queue);
        ASSERT_TRUE(
            converter.configure(_input, output, VideoConverter::OutputWidth, VideoConverter::OutputHeight));
        ASSERT_TRUE(converter.start());
        MessageQueue::Message message;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (std::chrono::steady_clock::now() < deadline && message.message != ConverterMessage::Preview &&
               message.message != ConverterMessage::RunEnded) {
            _queue.take(message, std::chrono::milliseconds(200));
        }
        ASSERT_EQ(ConverterMessage::Preview, message.message);
        // The destructor stops the run, waits for it and frees what it held.
    }
    bool ended = false;
    for (const MessageQueue::Message& message : _queue.pending()) {
        EXPECT_FALSE(ConverterMessage::isError(message.message));
        ended = ended || message.message == ConverterMessage::RunEnded;
    }
    EXPECT_TRUE(ended);
    const ConvertedFile file(output);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ("", file.fault);
    EXPECT_EQ("h264", file.ending);
    stored = static_cast<int32_t>(file.frames.size());
    EXPECT_GE(stored, 1);
    EXPECT_LE(stored, 100);
}

}  // namespace
}  // namespace vorlan
