// What goes in comes back out: videos made by ffmpeg are converted with kavrion-convert, exported
// with vorlan-export to .mp4, and the export is checked with ffprobe and ffmpeg against the input:
// the same pictures, each at its input time, in the input's shape, and close to the input's look.
// KAVRION_CONVERT and VORLAN_EXPORT_PATH name the built programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VideoFixture.h"

namespace vorlan {
namespace {

using testing::ProgramRun;
using testing::TemporaryDirectory;
using testing::VideoFixture;

// The presentation times of the first video stream's pictures, in seconds, in display order.
std::vector<double> pictureTimes(const std::string& path) {
    const std::string out = VideoFixture::run(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time "
        "-of csv=p=0 " +
        VideoFixture::quote(path));
    std::vector<double> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line != "N/A") times.push_back(std::strtod(line.c_str(), nullptr));
    }
    return times;
}

// One field of the first video stream, as ffprobe prints it.
std::string streamField(const std::string& path, const std::string& field) {
    std::string out = VideoFixture::run("ffprobe -v error -select_streams v:0 -show_entries stream=" + field +
                                        " -of csv=p=0 " + VideoFixture::quote(path));
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

// The average PSNR of `path` against `reference` shown upright and scaled to 704 × 480; 0 when
// ffmpeg says nothing.
double psnr(const std::string& path, const std::string& reference) {
    const std::string out = VideoFixture::run(
        "ffmpeg -nostdin -v info -i " + VideoFixture::quote(path) + " -i " + VideoFixture::quote(reference) +
        " -lavfi '[1:v]scale=704:480,setsar=1[ref];[0:v]setsar=1[out];[out][ref]psnr' -f null - 2>&1");
    const size_t at = out.find("average:");
    return at == std::string::npos ? 0 : std::strtod(out.c_str() + at + 8, nullptr);
}

struct RoundTripCase {
    const char* name;
    // Shell text run in the test's directory that makes `input.<extension>`.
    const char* make;
    const char* extension;
    const char* displayAspect;
};

const RoundTripCase roundTripCases[] = {
    {"Rate30",
     "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30:duration=4 -c:v libx264 -pix_fmt yuv420p "
     "input.mp4",
     "mp4", "4:3"},
    {"Rate2997",
     "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=4 -c:v libx264 -pix_fmt "
     "yuv420p input.mp4",
     "mp4", "4:3"},
    {"VariableRate",
     "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=15:duration=3 -c:v libx264 -pix_fmt yuv420p "
     "a.mkv && "
     "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=60:duration=3 -c:v libx264 -pix_fmt yuv420p "
     "b.mkv && "
     "printf \"file 'a.mkv'\\nfile 'b.mkv'\\n\" > list.txt && "
     "ffmpeg -v error -f concat -safe 0 -i list.txt -c copy input.mkv",
     "mkv", "4:3"},
    // Debian's ffmpeg writes the rotate tag only when it copies a stream.
    {"Rotated",
     "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p "
     "plain.mp4 && "
     "ffmpeg -v error -i plain.mp4 -c copy -metadata:s:v rotate=90 input.mp4",
     "mp4", "3:4"},
    {"Wide",
     "ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p "
     "input.mp4",
     "mp4", "16:9"},
};

class ExportRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ExportRoundTripTest, TheExportHoldsEveryPictureAtItsTimeInTheInputsShape) {
    const RoundTripCase& c = GetParam();
    TemporaryDirectory directory;
    int status = 0;
    VideoFixture::run("cd " + VideoFixture::quote(directory.path()) + " && " + c.make, &status);
    ASSERT_EQ(0, status) << c.make;
    const std::string input = directory.file(std::string("input.") + c.extension);
    const std::vector<double> inputTimes = pictureTimes(input);
    ASSERT_GT(inputTimes.size(), 10u);

    const std::string storage = directory.file("converted.kvf");
    const ProgramRun converted = ProgramRun::run(KAVRION_CONVERT, {"-q", input, storage}, directory);
    ASSERT_EQ(0, converted.exitCode) << converted.err;
    const std::string exported = directory.file("exported.mp4");
    const ProgramRun exportRun = ProgramRun::run(VORLAN_EXPORT_PATH, {storage, exported}, directory);
    ASSERT_EQ(0, exportRun.exitCode) << exportRun.err;

    const std::vector<double> times = pictureTimes(exported);
    ASSERT_EQ(inputTimes.size(), times.size()) << "every picture, once";
    double worst = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        worst = std::max(worst, std::abs((times[i] - times[0]) - (inputTimes[i] - inputTimes[0])));
    }
    EXPECT_LE(worst, 0.001) << "the largest gap between a picture's time and its input time, in seconds";
    EXPECT_EQ("704,480", streamField(exported, "width,height"));
    EXPECT_EQ(c.displayAspect, streamField(exported, "display_aspect_ratio"));
    EXPECT_GE(psnr(exported, input), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExportRoundTripTest, ::testing::ValuesIn(roundTripCases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorlan
