// vorlan-export [options] FILE OUT: the H.264 frames of a Kavrion recording storage, remuxed
// without re-encoding into a video file whose extension picks the container, or with --picture
// one frame decoded into a PNG picture. The frames come through the storage's playback result
// set, so an export starts at a key frame; each keeps its stored time.
//
// FILE is opened read-only and never changed. OUT is written whole or, on failure, removed.
//
// Exit codes: 0 exported, 1 the storage cannot be read or OUT cannot be written, 2 wrong usage.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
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
#include "vorlan/FileStorage.h"
#include "vorlan/MediaElement.h"
#include "vorlan/MediaType.h"
#include "vorlan/TimelineElement.h"
#include "vorlan/playback/ResultSet.h"

using namespace vorlan;

namespace {

constexpr int ExitOK = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr const char* Tool = "vorlan-export";
// The largest storage the converter writes.
constexpr uint64_t MaxDeviceSize = uint64_t{1} << 30;
constexpr int MillisecondsPerSecond = 1000;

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
                 "  --key-frames-only  only the key frames\n"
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

// An export failure: what went wrong, naming the file it concerns.
struct Failure {
    std::string file;
    std::string reason;
};

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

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

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The libavformat muxer for an extension; null when none fits.
const char* muxerFor(const std::string& extension) {
    if (extension == "mp4") return "mp4";
    if (extension == "mkv") return "matroska";
    if (extension == "mov") return "mov";
    if (extension == "h264") return "h264";
    return nullptr;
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
    const std::string extension = extensionOf(options.output);
    if (options.picture) {
        if (options.from || options.to || options.keyFramesOnly) {
            std::fprintf(stderr, "%s: --picture takes no --from, --to or --key-frames-only\n", Tool);
            return -1;
        }
        if (extension != "png") {
            std::fprintf(stderr, "%s: %s: a picture is written as .png\n", Tool, options.output.c_str());
            return -1;
        }
    } else if (muxerFor(extension) == nullptr) {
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

// --- H.264 bytes ---

// Calls `visit(type, begin, end)` for every NAL unit of an Annex B stream, `begin` at its start code.
template <typename Visit>
void forEachNal(const std::vector<uint8_t>& data, Visit visit) {
    const size_t size = data.size();
    auto startCode = [&](size_t at) {
        return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
    };
    size_t at = 0;
    while (at < size && !startCode(at)) ++at;
    while (at < size) {
        const size_t begin = at > 0 && data[at - 1] == 0 ? at - 1 : at;
        const size_t header = at + 3;
        size_t next = header;
        while (next < size && !startCode(next)) ++next;
        size_t end = next;
        if (next < size && end > header && data[end - 1] == 0) --end;  // a 4-byte start code follows
        if (header < size) visit(data[header] & 0x1F, begin, end);
        at = next;
    }
}

bool isKeyFrame(const std::vector<uint8_t>& data) {
    bool key = false;
    forEachNal(data, [&](int type, size_t, size_t) { key = key || type == 5; });
    return key;
}

// The sequence and picture parameter sets in front of a key frame, as a container's codec setup.
std::vector<uint8_t> parameterSets(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> sets;
    forEachNal(data, [&](int type, size_t begin, size_t end) {
        if (type == 7 || type == 8) sets.insert(sets.end(), data.begin() + begin, data.begin() + end);
    });
    return sets;
}

// --- Reading the storage ---

struct Frame {
    int64_t milliseconds = 0;  // from the storage's first frame
    bool key = false;
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> data;  // the encoded frame, without the converter's trailer
};

// The frames of the storage in timeline order, as the result set hands them out.
class FrameSource {
public:
    FrameSource(const std::string& path, uint32_t channels) : _path(path), _channels(channels) {}
    ~FrameSource() {
        if (_results) _results->close();
        _results.reset();
        _storage.close(false);
    }
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Opens the storage without writing to it.
    std::optional<Failure> open() {
        struct stat status {};
        if (::stat(_path.c_str(), &status) != 0) {
            return Failure{_path, errno == ENOENT ? "no such file" : std::strerror(errno)};
        }
        if (S_ISDIR(status.st_mode)) return Failure{_path, "is a directory, not a storage"};
        if (::access(_path.c_str(), R_OK) != 0) return Failure{_path, std::strerror(errno)};
        _storage.setSize(MaxDeviceSize);
        bool opened = false;
        try {
            opened = _storage.openReadOnly(_path);
        } catch (const Exception& e) {
            return Failure{_path, std::string("the storage cannot be opened: ") + e.message()};
        }
        if (!opened) return Failure{_path, "not a readable Vorlan storage (corrupt or no storage at all)"};
        _results = _storage.newResultSet();
        if (!_results->openFirst(_storage, false)) return Failure{_path, "the storage holds no frames"};
        _lastItemID = _storage.lastItemID();
        return std::nullopt;
    }

    // The next frame; false at the end. A frame that cannot be read is a failure.
    bool next(Frame& frame, std::optional<Failure>& failure) {
        while (_queue.empty()) {
            std::vector<TimelineElement> records;
            PagePosition position;
            int reason = 0;
            if (!_results->next(_channels, records, position, reason)) {
                if (reason == ResultSet::ReasonBroken) {
                    failure = Failure{_path,
                                      "the recording breaks off: a timeline page was damaged or overwritten"};
                }
                return false;
            }
            for (const TimelineElement& record : records) {
                if (record.mediaType() == MediaType::Video) _queue.push_back(record);
            }
        }
        const TimelineElement record = _queue.front();
        _queue.erase(_queue.begin());
        MediaElement header;
        std::vector<uint8_t> payload;
        if (!_storage.readMedia(record, header, payload) || header.dataSize() > payload.size()) {
            failure = Failure{_path,
                              "the frame of item ID " + std::to_string(record.mediaID()) + " cannot be read"};
            return false;
        }
        payload.resize(header.dataSize());  // the converter's trailer follows the frame
        const uint32_t scale = header.timestampScale() != 0 ? header.timestampScale() : 1000;
        const int64_t milliseconds = static_cast<int64_t>(header.timestamp() * MillisecondsPerSecond / scale);
        if (!_firstTime) _firstTime = milliseconds;
        frame.milliseconds = milliseconds - *_firstTime;
        frame.key = isKeyFrame(payload);
        frame.width = header.width();
        frame.height = header.height();
        frame.data = std::move(payload);
        _lastRead = record.mediaID();
        return true;
    }

    // How far the walk has come, 0 to 1.
    double progress() const {
        return _lastItemID == 0 ? 0 : static_cast<double>(_lastRead) / static_cast<double>(_lastItemID);
    }

private:
    std::string _path;
    uint32_t _channels;
    FileStorage _storage;
    std::unique_ptr<ResultSet> _results;
    std::vector<TimelineElement> _queue;
    std::optional<int64_t> _firstTime;
    uint64_t _lastItemID = 0;
    uint64_t _lastRead = 0;
};

// A redrawn bar on a terminal; nothing otherwise.
class Progress {
public:
    Progress() : _terminal(isatty(STDERR_FILENO) == 1) {}
    void update(double fraction) {
        if (!_terminal) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - _drawn < std::chrono::milliseconds(100)) return;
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

// --- Writing a video file ---

struct FormatContextFree {
    void operator()(AVFormatContext* context) const {
        if (context == nullptr) return;
        if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Remuxes frames into OUT. The header is written with the first frame, whose parameter sets
// become the codec setup; each packet waits for the next so that its duration is known.
class Muxer {
public:
    explicit Muxer(const std::string& path) : _path(path), _muxer(muxerFor(extensionOf(path))) {}
    ~Muxer() { discard(); }
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    std::optional<Failure> open() {
        AVFormatContext* raw = nullptr;
        const int result = avformat_alloc_output_context2(&raw, nullptr, _muxer, _path.c_str());
        if (result < 0 || raw == nullptr) return Failure{_path, "no muxer: " + ffmpegError(result)};
        _context.reset(raw);
        const int opened = avio_open(&_context->pb, _path.c_str(), AVIO_FLAG_WRITE);
        if (opened < 0) return Failure{_path, "cannot be written: " + ffmpegError(opened)};
        _created = true;
        return std::nullopt;
    }

    std::optional<Failure> write(const Frame& frame) {
        if (!_started) {
            if (std::optional<Failure> failure = start(frame)) return failure;
        }
        // The container needs rising times; a stored time that does not rise is moved on by 1 ms.
        int64_t time = frame.milliseconds;
        if (_held && time <= _heldTime) time = _heldTime + 1;
        if (_held) {
            if (std::optional<Failure> failure = flushHeld(time - _heldTime)) return failure;
        }
        _held.reset(av_packet_alloc());
        if (!_held || av_new_packet(_held.get(), static_cast<int>(frame.data.size())) < 0) {
            return Failure{_path, "out of memory"};
        }
        std::copy(frame.data.begin(), frame.data.end(), _held->data);
        if (frame.key) _held->flags |= AV_PKT_FLAG_KEY;
        _heldTime = time;
        ++_frames;
        return std::nullopt;
    }

    std::optional<Failure> finish() {
        if (!_started) return Failure{_path, "no frame of the channels asked for lies in the range"};
        if (_held) {
            if (std::optional<Failure> failure = flushHeld(_lastDuration > 0 ? _lastDuration : 1))
                return failure;
        }
        const int result = av_write_trailer(_context.get());
        if (result < 0) return Failure{_path, "cannot be written: " + ffmpegError(result)};
        const int closed = avio_closep(&_context->pb);
        if (closed < 0) return Failure{_path, "cannot be written: " + ffmpegError(closed)};
        _created = false;
        return std::nullopt;
    }

    // Takes back a file that was not finished.
    void discard() {
        _context.reset();
        if (_created) std::remove(_path.c_str());
        _created = false;
    }

    uint64_t frames() const { return _frames; }

private:
    std::optional<Failure> start(const Frame& first) {
        AVStream* stream = avformat_new_stream(_context.get(), nullptr);
        if (stream == nullptr) return Failure{_path, "out of memory"};
        stream->time_base = AVRational{1, MillisecondsPerSecond};
        AVCodecParameters* parameters = stream->codecpar;
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = AV_CODEC_ID_H264;
        parameters->width = first.width;
        parameters->height = first.height;
        const std::vector<uint8_t> sets = parameterSets(first.data);
        if (!sets.empty() && std::strcmp(_muxer, "h264") != 0) {
            parameters->extradata =
                static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (parameters->extradata == nullptr) return Failure{_path, "out of memory"};
            std::copy(sets.begin(), sets.end(), parameters->extradata);
            parameters->extradata_size = static_cast<int>(sets.size());
        }
        AVDictionary* options = nullptr;
        if (std::strcmp(_muxer, "mp4") == 0 || std::strcmp(_muxer, "mov") == 0) {
            av_dict_set(&options, "movflags", "+faststart", 0);
        }
        const int result = avformat_write_header(_context.get(), &options);
        av_dict_free(&options);
        if (result < 0) return Failure{_path, "cannot be written: " + ffmpegError(result)};
        _started = true;
        return std::nullopt;
    }

    std::optional<Failure> flushHeld(int64_t duration) {
        AVStream* stream = _context->streams[0];
        const AVRational milliseconds{1, MillisecondsPerSecond};
        _held->pts = av_rescale_q(_heldTime, milliseconds, stream->time_base);
        _held->dts = _held->pts;
        _held->duration = av_rescale_q(duration, milliseconds, stream->time_base);
        _held->stream_index = 0;
        _lastDuration = duration;
        const int result = av_write_frame(_context.get(), _held.get());
        _held.reset();
        if (result < 0) return Failure{_path, "cannot be written: " + ffmpegError(result)};
        return std::nullopt;
    }

    std::string _path;
    const char* _muxer;
    std::unique_ptr<AVFormatContext, FormatContextFree> _context;
    std::unique_ptr<AVPacket, PacketFree> _held;
    int64_t _heldTime = 0;
    int64_t _lastDuration = 0;
    bool _created = false;
    bool _started = false;
    uint64_t _frames = 0;
};

// The frames of the range: from the key frame at or before --from (or the first key frame after
// it when none is before) to the last frame before --to.
std::optional<Failure> exportVideo(const Options& options) {
    FrameSource source(options.input, options.channels);
    if (std::optional<Failure> failure = source.open()) return failure;
    Muxer muxer(options.output);
    if (std::optional<Failure> failure = muxer.open()) {
        muxer.discard();
        return failure;
    }
    const int64_t from = options.from ? static_cast<int64_t>(std::llround(*options.from * 1000)) : 0;
    const std::optional<int64_t> to =
        options.to ? std::optional<int64_t>(std::llround(*options.to * 1000)) : std::nullopt;
    Progress progress;
    std::vector<Frame> leadIn;  // the group before --from, from its key frame
    bool inRange = false;
    Frame frame;
    std::optional<Failure> failure;
    auto fail = [&](Failure f) {
        progress.breakLine();
        muxer.discard();
        return std::optional<Failure>(std::move(f));
    };
    while (source.next(frame, failure)) {
        progress.update(source.progress());
        if (to && frame.milliseconds >= *to) break;
        if (options.keyFramesOnly && !frame.key) continue;
        if (!inRange && frame.milliseconds < from) {
            if (frame.key) leadIn.clear();
            if (frame.key || !leadIn.empty()) leadIn.push_back(std::move(frame));
            continue;
        }
        if (!inRange) {
            inRange = true;
            // A group that started before --from leads in; without a key frame before, the export
            // waits for the first key frame of the range.
            if (!frame.key && !leadIn.empty()) {
                for (const Frame& earlier : leadIn) {
                    if (std::optional<Failure> f = muxer.write(earlier)) return fail(*f);
                }
            } else if (!frame.key) {
                inRange = false;
                leadIn.clear();
                continue;
            }
            leadIn.clear();
        }
        if (std::optional<Failure> f = muxer.write(frame)) return fail(*f);
    }
    if (failure) return fail(*failure);
    if (std::optional<Failure> f = muxer.finish()) return fail(*f);
    progress.update(1);
    progress.breakLine();
    return std::nullopt;
}

// --- Writing one picture ---

std::optional<Failure> decodeGroup(const std::vector<Frame>& group, const std::string& input,
                                   std::unique_ptr<AVFrame, FrameFree>& picture) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return Failure{input, "no H.264 decoder"};
    std::unique_ptr<AVCodecContext, CodecContextFree> decoder(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!decoder || !packet || !frame || avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return Failure{input, "the H.264 decoder cannot be opened"};
    }
    auto receive = [&]() {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            picture.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    for (const Frame& encoded : group) {
        if (av_new_packet(packet.get(), static_cast<int>(encoded.data.size())) < 0)
            return Failure{input, "out of memory"};
        std::copy(encoded.data.begin(), encoded.data.end(), packet->data);
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return Failure{input, "a frame cannot be decoded: " + ffmpegError(sent)};
        receive();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    if (!picture) return Failure{input, "the frame cannot be decoded"};
    return std::nullopt;
}

std::optional<Failure> writePng(const AVFrame& picture, const std::string& path) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) return Failure{path, "no PNG encoder"};
    std::unique_ptr<AVCodecContext, CodecContextFree> encoder(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> rgb(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!encoder || !rgb || !packet) return Failure{path, "out of memory"};
    encoder->width = picture.width;
    encoder->height = picture.height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    encoder->time_base = AVRational{1, 25};
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        return Failure{path, "the PNG encoder cannot be opened"};
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = picture.width;
    rgb->height = picture.height;
    if (av_frame_get_buffer(rgb.get(), 0) < 0) return Failure{path, "out of memory"};
    std::unique_ptr<SwsContext, SwsFree> scaler(sws_getContext(
        picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), picture.width,
        picture.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return Failure{path, "the picture cannot be converted to RGB"};
    sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, rgb->data, rgb->linesize);
    if (avcodec_send_frame(encoder.get(), rgb.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0) {
        return Failure{path, "the picture cannot be encoded"};
    }
    std::vector<uint8_t> bytes;
    while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
        bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    if (bytes.empty()) return Failure{path, "the picture cannot be encoded"};
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return Failure{path, std::string("cannot be written: ") + std::strerror(errno)};
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const int writeError = errno;
    if (std::fclose(out) != 0 || !written) {
        std::remove(path.c_str());
        return Failure{path,
                       std::string("cannot be written: ") + std::strerror(written ? errno : writeError)};
    }
    return std::nullopt;
}

std::optional<Failure> exportPicture(const Options& options) {
    FrameSource source(options.input, options.channels);
    if (std::optional<Failure> failure = source.open()) return failure;
    const int64_t at = std::llround(*options.picture * 1000);
    std::vector<Frame> group;  // from the last key frame up to the frame shown at TIME
    int64_t lastTime = 0;
    bool passed = false;
    Frame frame;
    std::optional<Failure> failure;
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
    if (group.empty()) return Failure{options.input, "no key frame lies at or before that time"};
    if (!passed && at > lastTime) {
        return Failure{options.input,
                       "the time lies after the last frame (at " + std::to_string(lastTime / 1000.0) + " s)"};
    }
    std::unique_ptr<AVFrame, FrameFree> picture;
    if (std::optional<Failure> f = decodeGroup(group, options.input, picture)) return f;
    return writePng(*picture, options.output);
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
    std::optional<Failure> failure;
    try {
        failure = options.picture ? exportPicture(options) : exportVideo(options);
    } catch (const Exception& e) {
        failure = Failure{options.input, std::string(e.name()) + ": " + e.message()};
    } catch (const std::exception& e) {
        failure = Failure{options.input, e.what()};
    }
    if (failure) {
        std::fprintf(stderr, "%s: %s: %s\n", Tool, failure->file.c_str(), failure->reason.c_str());
        return ExitFailed;
    }
    return ExitOK;
}
