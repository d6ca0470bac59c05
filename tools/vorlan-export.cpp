// vorlan-export [options] FILE OUT: the H.264 frames of a Kavrion recording storage, remuxed
// without re-encoding into a video file whose extension picks the container, or with --picture
// one frame decoded into a PNG picture. The frames come through the storage's playback result
// set, so an export starts at a key frame; each keeps its stored time.
//
// FILE is opened read-only and never changed. OUT is written whole or, on failure, removed.
//
// Exit codes: 0 exported, 1 the storage cannot be read, OUT cannot be written or exists with -n,
// 2 wrong usage.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "tools/common/EngineLog.h"
#include "tools/common/FFmpegLog.h"
#include "tools/common/ProgressReporter.h"
#include "tools/common/ToolApp.h"
#include "tools/common/ToolMessages.h"
#include "tools/export/ExportFailure.h"
#include "tools/export/FrameSource.h"
#include "tools/export/PictureWriter.h"
#include "tools/export/VideoWriter.h"

using vorlan::Exception;
using vorlan::tools::EngineLog;
using vorlan::tools::ExportedFrame;
using vorlan::tools::ExportFailure;
using vorlan::tools::FFmpegLog;
using vorlan::tools::FrameSource;
using vorlan::tools::PictureWriter;
using vorlan::tools::ProgressReporter;
using vorlan::tools::ToolApp;
using vorlan::tools::ToolMessages;
using vorlan::tools::Verbosity;
using vorlan::tools::VideoWriter;

namespace {

constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr const char* Tool = "vorlan-export";
constexpr double MillisecondsPerSecond = 1000;

struct Options {
    std::optional<double> from;
    std::optional<double> to;
    std::optional<double> picture;
    uint32_t channels = 0;
    bool keyFramesOnly = false;
    bool overwrite = false;
    bool noOverwrite = false;
    Verbosity::Level level = Verbosity::Level::Error;
    std::vector<std::string> files;
    std::string input;
    std::string output;
};

bool parseTime(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text.c_str(), &end);
    return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(seconds) && seconds >= 0;
}

bool parseMask(const std::string& text, uint32_t& mask) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || value > 0xFFFFFFFFull) return false;
    mask = static_cast<uint32_t>(value);
    return true;
}

// A CLI11 check that takes a time in seconds.
CLI::Validator timeValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double seconds = 0;
            return parseTime(text, seconds) ? "" : "not a time in seconds: " + text;
        },
        "", "TIME");
}

void describe(ToolApp& app, Options& options) {
    CLI::App& cli = app.cli();
    const auto time = [](std::optional<double>& target) {
        return [&target](const std::string& text) {
            double seconds = 0;
            parseTime(text, seconds);
            target = seconds;
        };
    };
    cli.add_option_function<std::string>(
           "--from", time(options.from),
           "frames from TIME on; the export starts at the key frame at or before "
           "TIME, so the frames of its group before TIME lead in")
        ->type_name("TIME")
        ->check(timeValidator());
    cli.add_option_function<std::string>("--to", time(options.to), "frames before TIME")
        ->type_name("TIME")
        ->check(timeValidator());
    cli.add_option_function<std::string>(
           "--channels", [&options](const std::string& text) { parseMask(text, options.channels); },
           "only frames of these channels (a number, 0x for hex; 0: all)")
        ->type_name("MASK")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                uint32_t mask = 0;
                return parseMask(text, mask) ? "" : "not a channel mask: " + text;
            },
            "", "MASK"));
    cli.add_flag("--key-frames-only", options.keyFramesOnly,
                 "only the key frames of the range, without a lead-in");
    cli.add_option_function<std::string>(
           "--picture", time(options.picture),
           "decode the frame shown at TIME (the last one at or before it) and write "
           "it to OUT as a PNG picture")
        ->type_name("TIME")
        ->check(timeValidator());
    CLI::Option* overwrite =
        cli.add_flag("-y,--overwrite", options.overwrite, "replace OUT when it exists (the default)");
    cli.add_flag("-n,--no-overwrite", options.noOverwrite,
                 "never replace an existing OUT: stop with status 1 instead")
        ->excludes(overwrite);
    app.addLogLevel(options.level, true);
    app.addProgress();
    cli.add_option("FILE OUT", options.files, "the storage and the file to write");
    app.setNotes(
        "TIME is in seconds from the first frame of the storage, such as 12.5. Progress goes to stderr\n"
        "as a bar that fits the terminal when stderr is one (not at --loglevel quiet), otherwise as a\n"
        "line per tenth from --loglevel info up. --progress blocks carry the media time reached as\n"
        "out_time; out_time_ms is in milliseconds.");
    app.setExitStatus(
        {{ExitOK, "exported"},
         {ExitFailed, "FILE cannot be read, OUT cannot be written, or OUT exists and -n was given"},
         {ExitUsage, "wrong usage"}});
}

// Checks what CLI11 cannot: the two files and the options that go together. The exit status when
// the program should stop at once.
std::optional<int> check(const ToolApp& app, Options& options) {
    if (options.files.size() != 2) {
        return app.usageError(options.files.size() < 2 ? "FILE and OUT are needed" : "too many files");
    }
    options.input = options.files[0];
    options.output = options.files[1];
    const std::string extension = VideoWriter::extensionOf(options.output);
    if (options.picture) {
        if (options.from || options.to || options.keyFramesOnly) {
            return app.usageError("--picture takes no --from, --to or --key-frames-only");
        }
        if (extension != "png") return app.usageError(options.output + ": a picture is written as .png");
    } else if (!VideoWriter::supports(extension)) {
        return app.usageError(options.output + ": unknown extension (use .mp4, .mkv, .mov or .h264)");
    }
    if (options.from && options.to && !(*options.to > *options.from)) {
        return app.usageError("--to must lie after --from");
    }
    return std::nullopt;
}

// The frames of the range: from the key frame at or before --from (or the first key frame after
// it when none is before) to the last frame before --to.
std::optional<ExportFailure> exportVideo(const Options& options, ProgressReporter& progress) {
    FrameSource source(options.input, options.channels);
    if (std::optional<ExportFailure> failure = source.open()) return failure;
    VideoWriter writer(options.output);
    if (std::optional<ExportFailure> failure = writer.open()) return failure;
    const int64_t from = options.from ? std::llround(*options.from * MillisecondsPerSecond) : 0;
    const std::optional<int64_t> to =
        options.to ? std::optional<int64_t>(std::llround(*options.to * MillisecondsPerSecond)) : std::nullopt;
    std::vector<ExportedFrame> leadIn;  // the group before --from, from its key frame
    bool inRange = false;
    ExportedFrame frame;
    std::optional<ExportFailure> failure;
    int64_t reached = 0;  // the media time of the last frame read
    while (!failure && source.next(frame, failure)) {
        reached = frame.milliseconds;
        progress.update(source.framesRead(), source.framesExpected(), reached);
        if (to && frame.milliseconds >= *to) break;
        if (options.keyFramesOnly && !frame.key) continue;
        if (!inRange && frame.milliseconds < from) {
            if (frame.key) leadIn.clear();
            if (frame.key || !leadIn.empty()) leadIn.push_back(std::move(frame));
            continue;
        }
        if (!inRange) {
            // Without a key frame before --from, the export waits for the first one of the range.
            if (!frame.key && leadIn.empty()) continue;
            inRange = true;
            if (!frame.key) {
                for (const ExportedFrame& earlier : leadIn) {
                    if ((failure = writer.write(earlier))) break;
                }
            }
            leadIn.clear();
        }
        if (!failure) failure = writer.write(frame);
    }
    if (!failure) failure = writer.finish();
    if (failure) {
        progress.breakLine();
        writer.discard();
    } else {
        // What was read is all there was: the bar ends full.
        progress.finish(source.framesRead(), source.framesRead(), reached);
    }
    return failure;
}

std::optional<ExportFailure> exportPicture(const Options& options) {
    FrameSource source(options.input, options.channels);
    if (std::optional<ExportFailure> failure = source.open()) return failure;
    const int64_t at = std::llround(*options.picture * MillisecondsPerSecond);
    std::vector<ExportedFrame> group;  // from the last key frame up to the frame shown at TIME
    int64_t lastTime = 0;
    bool passed = false;
    ExportedFrame frame;
    std::optional<ExportFailure> failure;
    while (source.next(frame, failure)) {
        if (frame.milliseconds > at) {
            passed = true;
            break;
        }
        lastTime = frame.milliseconds;
        if (frame.key) group.clear();
        if (frame.key || !group.empty()) group.push_back(std::move(frame));
    }
    if (failure) return failure;
    if (group.empty()) return ExportFailure{options.input, "no key frame lies at or before that time"};
    if (!passed && at > lastTime) {
        return ExportFailure{options.input, "the time lies after the last frame (at " +
                                                std::to_string(lastTime / 1000.0) + " s)"};
    }
    return PictureWriter::write(group, options.input, options.output);
}

}  // namespace

int main(int argc, char** argv) {
    ToolApp app(Tool, {"[options] FILE OUT", "[--channels MASK] --picture TIME FILE OUT.png"},
                "Copies the H.264 frames of the storage FILE into OUT without re-encoding, each at its\n"
                "stored time. OUT's extension picks the container: .mp4 (with faststart), .mkv, .mov, or\n"
                ".h264 (raw Annex B stream, no times). FILE is opened read-only and never changed; an OUT\n"
                "that could not be finished is removed.");
    Options options;
    describe(app, options);
    if (std::optional<int> exit = app.parse(argc, argv)) return *exit;
    if (std::optional<int> exit = check(app, options)) return *exit;
    const ToolMessages messages(app.program(), options.level);
    if (options.noOverwrite && ::access(options.output.c_str(), F_OK) == 0) {
        messages.error(options.output + ": exists; not replaced (-n)");
        return ExitFailed;
    }
    const FFmpegLog ffmpegLog(options.level);
    const EngineLog engineLog(options.level);
    ProgressReporter progress(options.level, &app.progressFile());
    std::optional<ExportFailure> failure;
    try {
        failure = options.picture ? exportPicture(options) : exportVideo(options, progress);
    } catch (const Exception& e) {
        failure = ExportFailure{options.input, std::string(e.name()) + ": " + e.message()};
    } catch (const std::exception& e) {
        failure = ExportFailure{options.input, e.what()};
    }
    if (failure) {
        progress.breakLine();
        messages.error(failure->file + ": " + failure->reason);
        return ExitFailed;
    }
    // A picture is one frame's work, too short for a bar: its progress is the last block alone.
    if (options.picture) {
        vorlan::tools::ProgressSample picture;
        picture.done = picture.total = 1;
        app.progressFile().write(picture, true);
    }
    return ExitOK;
}
