/*
 * Remuxes already encoded H.264 frames into the container chosen by the output's extension. open
 * creates the muxer and the file. On the first frame, write sets up the stream and the header;
 * after that it holds each frame back one call, so the gap to the next frame's time becomes its
 * duration. finish writes the last held frame and the trailer. discard and the destructor drop
 * everything and remove a file that was created but not finished. Times are kept in milliseconds
 * and rescaled to the stream's time base when written.
 */
#include "tools/export/VideoWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/export/H264Bytes.h"

namespace vorlan::tools {
namespace {

// Frame times are kept in milliseconds.
constexpr AVRational Milliseconds{1, 1000};

// Maps a lower-case extension to an FFmpeg muxer name; null marks an unsupported extension, which
// open reports.
const char* muxerFor(const std::string& extension) {
    if (extension == "mp4") return "mp4";
    if (extension == "mkv") return "matroska";
    if (extension == "mov") return "mov";
    if (extension == "h264") return "h264";
    return nullptr;
}

}  // namespace

std::string VideoWriter::extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot inside a directory name does not count: in "/a.b/file" the last dot lies before the
    // last slash, so the result is empty.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool VideoWriter::supports(const std::string& extension) {
    return muxerFor(extension) != nullptr;
}

// _muxer may be null here; open checks it before start or isMovFamily reads it.
VideoWriter::VideoWriter(const std::string& path) : _path(path), _muxer(muxerFor(extensionOf(path))) {}

VideoWriter::~VideoWriter() {
    discard();
}

bool VideoWriter::isMovFamily() const {
    return std::strcmp(_muxer, "mp4") == 0 || std::strcmp(_muxer, "mov") == 0;
}

std::optional<ExportFailure> VideoWriter::open() {
    if (_muxer == nullptr) return ExportFailure{_path, "unknown extension (use .mp4, .mkv, .mov or .h264)"};
    AVFormatContext* raw = nullptr;
    const int result = avformat_alloc_output_context2(&raw, nullptr, _muxer, _path.c_str());
    if (result < 0 || raw == nullptr) return ExportFailure{_path, "no muxer: " + ffmpegError(result)};
    _context.reset(raw);
    const int opened = avio_open(&_context->pb, _path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) return ExportFailure{_path, "cannot be written: " + ffmpegError(opened)};
    // _created is set only after avio_open succeeds; until then discard leaves the path alone.
    _created = true;
    return std::nullopt;
}

std::optional<ExportFailure> VideoWriter::write(const ExportedFrame& frame) {
    if (!_started) {
        if (std::optional<ExportFailure> failure = start(frame)) return failure;
    }
    int64_t time = frame.milliseconds;
    // Example: the held frame is at 40 ms and the next frame is also at 40 ms. The new time
    // becomes 41 ms, and the held frame is written with a duration of 1 ms.
    if (_held && time <= _heldTime) time = _heldTime + 1;
    if (_held) {
        if (std::optional<ExportFailure> failure = writeHeld(time - _heldTime)) return failure;
    }
    // The new frame becomes the held one, and its bytes are copied, so the caller's buffer need
    // not outlive the call.
    _held.reset(av_packet_alloc());
    if (!_held || av_new_packet(_held.get(), static_cast<int>(frame.data.size())) < 0) {
        return ExportFailure{_path, "out of memory"};
    }
    std::copy(frame.data.begin(), frame.data.end(), _held->data);
    if (frame.key) _held->flags |= AV_PKT_FLAG_KEY;
    _heldTime = time;
    return std::nullopt;
}

std::optional<ExportFailure> VideoWriter::finish() {
    if (!_started) return ExportFailure{_path, "no frame of the channels asked for lies in the range"};
    if (_held) {
        // The last frame has no follower, so it reuses the previous frame's duration, or 1 ms when
        // it was the only frame.
        if (std::optional<ExportFailure> failure = writeHeld(_lastDuration > 0 ? _lastDuration : 1))
            return failure;
    }
    const int result = av_write_trailer(_context.get());
    if (result < 0) return ExportFailure{_path, "cannot be written: " + ffmpegError(result)};
    const int closed = avio_closep(&_context->pb);
    if (closed < 0) return ExportFailure{_path, "cannot be written: " + ffmpegError(closed)};
    // A finished file is no longer removed by discard or the destructor.
    _created = false;
    return std::nullopt;
}

void VideoWriter::discard() {
    _held.reset();
    _context.reset();
    if (_created) std::remove(_path.c_str());
    _created = false;
}

std::optional<ExportFailure> VideoWriter::start(const ExportedFrame& first) {
    AVStream* stream = avformat_new_stream(_context.get(), nullptr);
    if (stream == nullptr) return ExportFailure{_path, "out of memory"};
    stream->time_base = Milliseconds;
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = first.width;
    parameters->height = first.height;
    const std::vector<uint8_t> sets = H264Bytes::parameterSets(first.data);
    // A raw .h264 output keeps the parameter sets inside its frames, so only containers get them
    // as extradata; a first frame without them leaves extradata unset.
    if (!sets.empty() && std::strcmp(_muxer, "h264") != 0) {
        // FFmpeg expects extradata to be followed by AV_INPUT_BUFFER_PADDING_SIZE zero bytes, and
        // av_mallocz supplies the zeros.
        parameters->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (parameters->extradata == nullptr) return ExportFailure{_path, "out of memory"};
        std::copy(sets.begin(), sets.end(), parameters->extradata);
        parameters->extradata_size = static_cast<int>(sets.size());
    }
    AVDictionary* options = nullptr;
    // The index goes in front, so that a player can start before the whole file has arrived.
    if (isMovFamily()) av_dict_set(&options, "movflags", "+faststart", 0);
    // The muxer may change the stream's time base while writing the header, which is why writeHeld
    // reads it back instead of assuming milliseconds.
    const int result = avformat_write_header(_context.get(), &options);
    av_dict_free(&options);
    if (result < 0) return ExportFailure{_path, "cannot be written: " + ffmpegError(result)};
    _started = true;
    return std::nullopt;
}

std::optional<ExportFailure> VideoWriter::writeHeld(int64_t duration) {
    const AVRational timeBase = _context->streams[0]->time_base;
    // Example: a frame held at 1500 ms, in a stream whose time base became 1/90000, gets pts
    // 135000.
    _held->pts = av_rescale_q(_heldTime, Milliseconds, timeBase);
    _held->dts = _held->pts;  // the frames hold no B-frames
    _held->duration = av_rescale_q(duration, Milliseconds, timeBase);
    _held->stream_index = 0;
    _lastDuration = duration;
    const int result = av_write_frame(_context.get(), _held.get());
    // The held packet is released even when the write fails.
    _held.reset();
    if (result < 0) return ExportFailure{_path, "cannot be written: " + ffmpegError(result)};
    return std::nullopt;
}

}  // namespace vorlan::tools
