// vorlan-export [options] FILE OUT: the H.264 frames of a Kavrion recording storage, remuxed
// without re-encoding into a video file whose extension picks the container, or with --picture
// one frame decoded into a PNG picture. The frames come through the storage's playback result
// set, so an export starts at a key frame; each keeps its stored time.
//
// FILE is opened read-only and never changed. OUT is written whole or, on failure, removed.
//
// Exit codes: 0 exported, 1 the storage cannot be read or OUT cannot be written, 2 wrong usage.
extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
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
#include "tools/export/ExportFailure.h"
#include "tools/export/FrameSource.h"
#include "tools/export/PictureWriter.h"
#include "tools/export/VideoWriter.h"

using vorlan::Exception;
using vorlan::tools::ExportedFrame;
using vorlan::tools::ExportFailure;
using vorlan::tools::FrameSource;
using vorlan::tools::PictureWriter;
using vorlan::tools::VideoWriter;

namespace {

constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr const char* Tool = "vorlan-export";
constexpr double MillisecondsPerSecond = 1000;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: vorlan-export [options] FILE OUT\n"
                 "       vorlan-export [--channels MASK] --picture TIME FILE OUT.png\n"
                 "Copies the H.264 frames of the storage FILE into OUT without re-encoding, each at its\n"
                 "stored time. OUT's extension picks the container: .mp4 (with faststart), .mkv, .mov, or\n"
                 ".h264 (raw Annex B stream, no times). FILE is opened read-only and never changed.\n"
                 "TIME is in seconds from the first frame of the storage, such as 12.5.\n"
                 "  --from TIME        frames from TIME on; the export starts at the key frame at or\n"
                 "                     before TIME, so the frames of its group before TIME lead in\n"
                 "  --to TIME          frames before TIME\n"
                 "  --channels MASK    only frames of these channels (a number, 0x for hex; 0: all)\n"
                 "  --key-frames-only  only the key frames of the range, without a lead-in\n"
                 "  --picture TIME     decode the frame shown at TIME (the last one at or before it)\n"
                 "                     and write it to OUT as a PNG picture\n"
                 "  --help             this text\n"
                 "Progress goes to stderr as a bar when stderr is a terminal.\n"
                 "Exit codes: 0 OK, 1 FILE cannot be read or OUT cannot be written, 2 wrong usage.\n");
}

struct Options {
    std::optional<double> from;
    std::optional<double> to;
    std::optional<double> picture;
    uint32_t channels = 0;
    bool keyFramesOnly = false;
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

// -1 usage error, 0 --help shown, 1 parsed.
int parseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> files;
    bool more = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued =
            argument == "--from" || argument == "--to" || argument == "--channels" || argument == "--picture";
        if (more && argument == "--help") {
            usage(stdout);
            return 0;
        }
        if (more && valued) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: %s needs a value\n", Tool, argument.c_str());
                return -1;
            }
            const std::string value = argv[++i];
            double seconds = 0;
            if (argument == "--channels") {
                if (!parseMask(value, options.channels)) {
                    std::fprintf(stderr, "%s: --channels: not a channel mask: %s\n", Tool, value.c_str());
                    return -1;
                }
                continue;
            }
            if (!parseTime(value, seconds)) {
                std::fprintf(stderr, "%s: %s: not a time in seconds: %s\n", Tool, argument.c_str(),
                             value.c_str());
                return -1;
            }
            (argument == "--from" ? options.from
             : argument == "--to" ? options.to
                                  : options.picture) = seconds;
        } else if (more && argument == "--key-frames-only") {
            options.keyFramesOnly = true;
        } else if (more && argument == "--") {
            more = false;
        } else if (more && argument.size() > 1 && argument[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", Tool, argument.c_str());
            return -1;
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "%s: %s\n", Tool,
                     files.size() < 2 ? "FILE and OUT are needed" : "too many files");
        return -1;
    }
    options.input = files[0];
    options.output = files[1];
    const std::string extension = VideoWriter::extensionOf(options.output);
    if (options.picture) {
        if (options.from || options.to || options.keyFramesOnly) {
            std::fprintf(stderr, "%s: --picture takes no --from, --to or --key-frames-only\n", Tool);
            return -1;
        }
        if (extension != "png") {
            std::fprintf(stderr, "%s: %s: a picture is written as .png\n", Tool, options.output.c_str());
            return -1;
        }
    } else if (!VideoWriter::supports(extension)) {
        std::fprintf(stderr, "%s: %s: unknown extension (use .mp4, .mkv, .mov or .h264)\n", Tool,
                     options.output.c_str());
        return -1;
    }
    if (options.from && options.to && !(*options.to > *options.from)) {
        std::fprintf(stderr, "%s: --to must lie after --from\n", Tool);
        return -1;
    }
    return 1;
}

// A redrawn bar on a terminal; nothing otherwise.
class Progress {
public:
    Progress() : _terminal(isatty(STDERR_FILENO) == 1) {}
    // Redraws at most every tenth of a second, but always when `last`.
    void update(double fraction, bool last = false) {
        if (!_terminal) return;
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - _drawn < std::chrono::milliseconds(100)) return;
        _drawn = now;
        constexpr int Width = 30;
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
        const int filled = percent * Width / 100;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%\033[K", filled, "##############################",
                     Width - filled, "..............................", percent);
        std::fflush(stderr);
        _shown = true;
    }
    void breakLine() {
        if (_shown) std::fputc('\n', stderr);
        _shown = false;
    }

private:
    bool _terminal;
    bool _shown = false;
    std::chrono::steady_clock::time_point _drawn;
};

// The frames of the range: from the key frame at or before --from (or the first key frame after
// it when none is before) to the last frame before --to.
std::optional<ExportFailure> exportVideo(const Options& options) {
    FrameSource source(options.input, options.channels);
    if (std::optional<ExportFailure> failure = source.open()) return failure;
    VideoWriter writer(options.output);
    if (std::optional<ExportFailure> failure = writer.open()) return failure;
    const int64_t from = options.from ? std::llround(*options.from * MillisecondsPerSecond) : 0;
    const std::optional<int64_t> to =
        options.to ? std::optional<int64_t>(std::llround(*options.to * MillisecondsPerSecond)) : std::nullopt;
    Progress progress;
    std::vector<ExportedFrame> leadIn;  // the group before --from, from its key frame
    bool inRange = false;
    ExportedFrame frame;
    std::optional<ExportFailure> failure;
    while (!failure && source.next(frame, failure)) {
        progress.update(source.progress());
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
    if (!failure) progress.update(1, true);
    progress.breakLine();
    if (failure) writer.discard();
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
    Options options;
    const int parsed = parseArguments(argc, argv, options);
    if (parsed == 0) return ExitOK;
    if (parsed < 0) {
        usage(stderr);
        return ExitUsage;
    }
    av_log_set_level(AV_LOG_ERROR);
    std::optional<ExportFailure> failure;
    try {
        failure = options.picture ? exportPicture(options) : exportVideo(options);
    } catch (const Exception& e) {
        failure = ExportFailure{options.input, std::string(e.name()) + ": " + e.message()};
    } catch (const std::exception& e) {
        failure = ExportFailure{options.input, e.what()};
    }
    if (failure) {
        std::fprintf(stderr, "%s: %s: %s\n", Tool, failure->file.c_str(), failure->reason.c_str());
        return ExitFailed;
    }
    return ExitOK;
}
