#include "app/VideoConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

#include "app/ConverterMessage.h"
#include "app/FrameTrailer.h"
#include "app/InputFile.h"
#include "app/OutputPath.h"
#include "app/StorageEstimate.h"
#include "foundation/DateTime.h"
#include "foundation/Exception.h"
#include "foundation/Trace.h"
#include "foundation/UniqueID.h"
#include "platform/IFileSystem.h"
#include "vorlan/File.h"
#include "vorlan/pager/FormatParameters.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"

namespace vorlan {

namespace {

// Room behind the encoded frame for its trailer.
constexpr size_t TrailerRoom = 256;
constexpr int DefaultFrameRate = 25;

bool known(int64_t value) {
    return value != AV_NOPTS_VALUE;
}

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string exceptionText(const Exception& e) {
    return e.message() != nullptr && e.message()[0] != '\0' ? e.message() : e.name();
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// What a path that is no regular file is, for the message that refuses it.
const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// FFmpeg asks this while it waits for the input, so a stop also ends a read that blocks.
int interruptWhenStopped(void* converter) {
    return static_cast<const LoopingThread*>(converter)->isStopRequested() ? 1 : 0;
}

}  // namespace

VideoConverter::VideoConverter(IMessageTarget& target, uint32_t maxFrameSize)
    : _target(target), _maxFrameSize(maxFrameSize) {
    _frame.reserve(maxFrameSize + TrailerRoom);
}

VideoConverter::~VideoConverter() {
    stop();
    join();
    releaseCodecs();
}

bool VideoConverter::configure(const std::string& inputPath, const std::string& outputPath, int width,
                               int height) {
    if (isRunning()) return false;
    _inputPath = inputPath;
    _outputPath = outputPath;
    _chosenOutput = outputPath;
    _outputWidth = width;
    _outputHeight = height;
    return true;
}

int VideoConverter::chooseFrameRate(int averageNum, int averageDen, int64_t packets, double seconds,
                                    int fallbackNum, int fallbackDen) {
    double rate = 0;
    if (averageNum > 0 && averageDen > 0) {
        rate = static_cast<double>(averageNum) / averageDen;
    } else if (packets > 0 && seconds > 0) {
        rate = static_cast<double>(packets) / seconds;
    } else if (fallbackNum > 0 && fallbackDen > 0) {
        rate = static_cast<double>(fallbackNum) / fallbackDen;
    } else {
        rate = DefaultFrameRate;
    }
    // Above a thousand frames per second every time stamp step truncates to 0 ms; such a rate
    // comes from a damaged header, not from a video.
    if (!(rate <= MaxFrameRate)) rate = MaxFrameRate;
    return std::max(1, static_cast<int>(std::lround(rate)));
}

void VideoConverter::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    _target.post(message, wParam, lParam);
}

void VideoConverter::fail(uint32_t code) {
    // A failed write usually fails the close after it too; one report of it is enough.
    if (code == ConverterMessage::FileWriteError) {
        if (_writeErrorPosted) return;
        _writeErrorPosted = true;
    }
    post(code, 0, code);
}

void VideoConverter::fail(uint32_t code, ConversionFailure::Kind kind, const std::string& reason) {
    trace("[VideoConverter] %s", reason.c_str());
    _failure.set(kind, reason);
    fail(code);
}

void VideoConverter::reset() {
    // Whatever a previous run left (its watcher may not have released it) goes first.
    releaseCodecs();
    _videoStreamIndex = -1;
    _frameRate.store(0);
    _totalFrames.store(0);
    _hours.store(0);
    _minutes.store(0);
    _seconds.store(0);
    _decodedPictures.store(0);
    _writtenFrames.store(0);
    _storedFrames.store(0);
    _lastPercent = 0;
    _clock.reset();
    _pictureTimes.clear();
    _lastTime.reset();
    _turns = 0;
    _sampleAspect = {};
    _preview.clear();
    _outputFormatted = false;
    _writeErrorPosted = false;
    _forceKeyFrame = false;
    _groupStart = -1;
    _durationSeconds = 0;
    _deviceSize.store(0);
    _failure.clear();
    _announcedFrames = 0;
    _inputNote.clear();
    _fileNumber = _numberedFiles ? 1 : 0;
    _outputPath = _numberedFiles ? OutputPath::numbered(_chosenOutput, 1) : _chosenOutput;
    _outputs.clear();
    _storedInFile = 0;
    _reencodeTime.reset();
}

void VideoConverter::releaseCodecs() {
    // The decoding thread uses the input and the decoder until it has ended.
    _source.release();
    _picture = nullptr;
    av_packet_free(&_encodedPacket);
    avcodec_free_context(&_decoderContext);
    avcodec_free_context(&_encoderContext);
    closeInput();
}

void VideoConverter::closeInput() {
    if (_formatContext != nullptr) avformat_close_input(&_formatContext);
    // FFmpeg leaves an I/O context it was given alone.
    _input.reset();
}

// ---- start of a run --------------------------------------------------------------------------

void VideoConverter::onStart() {
    try {
        reset();
        // Measuring pass, then the input is opened again from its start for decoding. A stop
        // asked for meanwhile ends the run before the output is touched.
        if (!openInput() || !findStreamInfo() || !selectVideoStream(true) || isStopRequested()) {
            stop();
            return;
        }
        closeInput();
        if (!openInput() || !findStreamInfo() || !selectVideoStream(false)) {
            stop();
            return;
        }
        readPictureTiming();
        if (!checkCapacity() || !openDecoder() || !allocatePictures()) {
            stop();
            return;
        }
        // The first pictures are decoded while the encoder and the output are made ready; a
        // run that fails on the way stops the decoding thread in onEnd.
        _source.start(_formatContext, _videoStreamIndex, _decoderContext, *_clock);
        if (!openEncoder() || isStopRequested() || !prepareOutput()) {
            stop();
            return;
        }
    } catch (...) {
        // Nothing may leave the thread: the watcher waits for the end of the run.
        fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Other,
             "the conversion could not start");
        stop();
    }
}

bool VideoConverter::openInput() {
    // The input is read twice, once to measure it and once to convert it: a pipe or a device
    // cannot be, and opening a FIFO without a writer would wait for ever.
    IFileSystem& fileSystem = IFileSystem::current();
    struct stat status {};
    if (fileSystem.stat(_inputPath.c_str(), &status) != 0) {
        fail(ConverterMessage::FileOpenError, ConversionFailure::Kind::Input,
             "cannot open " + _inputPath + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        std::string reason = _inputPath + " is " + kindOfFile(status.st_mode) + ", not a video file";
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            reason +=
                "; the input is read twice (once to measure it), so pipes and devices are not supported";
        }
        fail(ConverterMessage::FileOpenError, ConversionFailure::Kind::Input, reason);
        return false;
    }
    _input = std::make_unique<InputFile>(fileSystem);
    if (const int error = _input->open(_inputPath); error != 0) {
        _input.reset();
        fail(ConverterMessage::FileOpenError, ConversionFailure::Kind::Input,
             "cannot open " + _inputPath + ": " + std::strerror(error));
        return false;
    }
    // The input is a file: a name that looks like a URL or a playlist that names other
    // resources must not make the converter reach the network or run a program.
    _formatContext = avformat_alloc_context();
    if (_formatContext == nullptr) {
        _input.reset();
        fail(ConverterMessage::FileOpenError, ConversionFailure::Kind::Other,
             "not enough memory to open " + _inputPath);
        return false;
    }
    _formatContext->interrupt_callback.callback = interruptWhenStopped;
    _formatContext->interrupt_callback.opaque = static_cast<LoopingThread*>(this);
    _formatContext->pb = _input->context();
    _formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + _inputPath;
    // On failure FFmpeg frees the context and clears the pointer.
    const int opened = avformat_open_input(&_formatContext, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened != 0) {
        _formatContext = nullptr;
        _input.reset();
        if (isStopRequested()) return false;
        fail(ConverterMessage::FileOpenError, ConversionFailure::Kind::Input,
             "cannot open " + _inputPath + ": " + ffmpegError(opened));
        return false;
    }
    trace("Video File Opened successfully");
    return true;
}

bool VideoConverter::findStreamInfo() {
    const int result = avformat_find_stream_info(_formatContext, nullptr);
    const bool found = result >= 0;
    if (!found) {
        fail(ConverterMessage::StreamInfoNotFound, ConversionFailure::Kind::Input,
             "cannot read the streams of " + _inputPath + ": " + ffmpegError(result));
    }
    av_dump_format(_formatContext, 0, _inputPath.c_str(), 0);
    return found;
}

bool VideoConverter::selectVideoStream(bool measure) {
    _videoStreamIndex = -1;
    for (unsigned i = 0; i < _formatContext->nb_streams; ++i) {
        const AVStream* stream = _formatContext->streams[i];
        // Cover art is a picture attached to audio, not a video.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            _videoStreamIndex = static_cast<int>(i);
            break;
        }
    }
    if (_videoStreamIndex < 0) {
        trace("Didn't find Video stream");
        fail(ConverterMessage::NoVideoStream, ConversionFailure::Kind::Input,
             _inputPath + " holds no video stream (a still picture attached to audio is no video)");
        return false;
    }
    if (!measure) return true;

    const AVStream* stream = _formatContext->streams[_videoStreamIndex];
    double duration = 0;
    if (known(stream->duration) && stream->duration > 0) {
        duration = av_q2d(stream->time_base) * static_cast<double>(stream->duration);
    } else if (known(_formatContext->duration) && _formatContext->duration > 0) {
        // Some containers only know the duration of the whole file.
        duration = static_cast<double>(_formatContext->duration) / AV_TIME_BASE;
    }
    return this->measure(duration);
}

// Reads the input to its end once: the packet count is the progress's 100 % mark, and the time
// stamps give the duration and rate where the container did not.
bool VideoConverter::measure(double durationSeconds) {
    const AVStream* stream = _formatContext->streams[_videoStreamIndex];
    AVPacket* packet = av_packet_alloc();
    int64_t packets = 0;
    int64_t firstTime = AV_NOPTS_VALUE;
    int64_t lastTime = AV_NOPTS_VALUE;
    // The pictures' presentation: the earliest and the latest shown, how long the latest lasts,
    // and how many were shown at all (packets a container marks as discarded are never shown).
    int64_t firstShown = AV_NOPTS_VALUE;
    int64_t lastShown = AV_NOPTS_VALUE;
    int64_t lastShownDuration = 0;
    int64_t shown = 0;
    int read = 0;
    while (packet != nullptr && !isStopRequested() && (read = av_read_frame(_formatContext, packet)) >= 0) {
        if (packet->stream_index == _videoStreamIndex) {
            ++packets;
            const int64_t time = known(packet->dts) ? packet->dts : packet->pts;
            if (known(time)) {
                if (!known(firstTime) || time < firstTime) firstTime = time;
                if (!known(lastTime) || time > lastTime) lastTime = time;
            }
            if (known(packet->pts) && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
                ++shown;
                if (!known(firstShown) || packet->pts < firstShown) firstShown = packet->pts;
                if (!known(lastShown) || packet->pts >= lastShown) {
                    lastShown = packet->pts;
                    lastShownDuration = packet->duration;
                }
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (read < 0 && read != AVERROR_EOF && !isStopRequested()) {
        fail(ConverterMessage::FileOpenError, ConversionFailure::Kind::Input,
             "reading " + _inputPath + " failed after " + std::to_string(packets) +
                 " video packets: " + ffmpegError(read));
        return false;
    }
    // What the container says it holds, to tell a file that ends early from a short video.
    if (stream->nb_frames > 0) {
        _announcedFrames = stream->nb_frames;
    } else if (known(_formatContext->duration) && _formatContext->duration > 0 &&
               stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
        _announcedFrames = std::llround(static_cast<double>(_formatContext->duration) / AV_TIME_BASE *
                                        av_q2d(stream->avg_frame_rate));
    }

    // The span of the time stamps misses the last frame's own duration; add one frame of it.
    double span = 0;
    if (known(firstTime) && known(lastTime) && lastTime > firstTime && packets > 1) {
        const double between = av_q2d(stream->time_base) * static_cast<double>(lastTime - firstTime);
        span = between * static_cast<double>(packets) / static_cast<double>(packets - 1);
    }
    if (!(durationSeconds > 0)) durationSeconds = span;
    const int rate = chooseFrameRate(stream->avg_frame_rate.num, stream->avg_frame_rate.den, packets,
                                     span > 0 ? span : durationSeconds, stream->r_frame_rate.num,
                                     stream->r_frame_rate.den);
    // What is shown is what the stored times cover: from the first picture's presentation to the
    // end of the last one's. The container's duration may count an audio track or a start delay.
    if (known(firstShown) && known(lastShown)) {
        double last = static_cast<double>(lastShownDuration);
        if (!(last > 0) && shown > 1) {
            last = static_cast<double>(lastShown - firstShown) / static_cast<double>(shown - 1);
        }
        const double presented =
            av_q2d(stream->time_base) * (static_cast<double>(lastShown - firstShown) + last);
        if (presented > 0) durationSeconds = presented;
    }
    // A stream that carries no times at all (a raw elementary stream) lasts its pictures.
    if (!(durationSeconds > 0) && packets > 0) durationSeconds = static_cast<double>(packets) / rate;
    _durationSeconds = durationSeconds > 0 ? durationSeconds : 0;
    _frameRate.store(rate);
    _totalFrames.store(static_cast<int32_t>(std::min<int64_t>(packets, INT32_MAX)));

    // Counted in the stored times' milliseconds first: containers that keep whole milliseconds
    // put a picture's end a fraction of one before a whole second.
    const int64_t whole =
        durationSeconds > 0 && durationSeconds < 1e12 ? std::llround(durationSeconds * 1000) / 1000 : 0;
    _seconds.store(static_cast<int32_t>(whole % 60));
    _minutes.store(static_cast<int32_t>((whole / 60) % 60));
    _hours.store(static_cast<int32_t>(std::min<int64_t>(whole / 3600, INT32_MAX)));
    post(ConverterMessage::Duration, static_cast<uintptr_t>(minutes()), seconds());
    return true;
}

void VideoConverter::readPictureTiming() {
    const AVStream* stream = _formatContext->streams[_videoStreamIndex];
    // Pictures without time stamps follow each other at the stream's exact rate, not the whole
    // number the encoder runs at.
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{std::max(1, static_cast<int>(frameRate())), 1};
    _clock.emplace(stream->time_base.num, stream->time_base.den, rate.num, rate.den);

    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    _turns = matrix != nullptr && size >= 9 * sizeof(int32_t)
                 ? PictureGeometry::quarterTurns(reinterpret_cast<const int32_t*>(matrix))
                 : 0;
    // The container's shape wins over the codec's, as players have it.
    const AVRational sample =
        av_guess_sample_aspect_ratio(_formatContext, _formatContext->streams[_videoStreamIndex], nullptr);
    _sampleAspect =
        PictureGeometry::outputSampleAspect(stream->codecpar->width, stream->codecpar->height,
                                            {sample.num, sample.den}, _turns, _outputWidth, _outputHeight);
}

bool VideoConverter::openDecoder() {
    const AVCodecParameters* parameters = _formatContext->streams[_videoStreamIndex]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
        trace("Couldn't find decoder");
        fail(ConverterMessage::CodecNotFound, ConversionFailure::Kind::Input,
             _inputPath + ": this FFmpeg has no decoder for its video (" +
                 avcodec_get_name(parameters->codec_id) + ")");
        return false;
    }
    _decoderContext = avcodec_alloc_context3(decoder);
    if (_decoderContext == nullptr) {
        fail(ConverterMessage::CodecAllocationFailed, ConversionFailure::Kind::Other,
             "not enough memory for the decoder");
        return false;
    }
    // The encoder runs on one thread and sets the pace of the run: it keeps a core to itself, and
    // the decoding thread and the decoder's own threads share the others. More decoding threads
    // than that would only take turns with the encoder. The pictures that frame threads hold back
    // come out when the decoder is drained at the end.
    _decoderContext->thread_count = std::max(1, av_cpu_count() - 1);
    const bool configured = avcodec_parameters_to_context(_decoderContext, parameters) >= 0;
    // The unit of the packets' time stamps, which the pictures' presentation times are guessed from.
    _decoderContext->pkt_timebase = _formatContext->streams[_videoStreamIndex]->time_base;
    if (!configured || avcodec_open2(_decoderContext, decoder, nullptr) < 0) {
        trace("Couldn't open codec");
        fail(ConverterMessage::CodecNotOpened, ConversionFailure::Kind::Input,
             _inputPath + ": the " + decoder->name + " decoder refused its video's parameters");
        return false;
    }
    return true;
}

void VideoConverter::noteEarlyEnd() {
    const int64_t found = decodedPictures();
    // A few pictures either way are a container's rounding, not a lost end.
    const int64_t slack = std::max<int64_t>(2, _announcedFrames / 50);
    if (_announcedFrames <= 0 || found + slack >= _announcedFrames) return;
    _inputNote = _inputPath + " ends early: " + std::to_string(found) + " of the " +
                 std::to_string(_announcedFrames) + " frames it announces were found and converted";
    trace("[VideoConverter] %s", _inputNote.c_str());
}

bool VideoConverter::allocatePictures() {
    if (allocatePictureBuffers()) return true;
    fail(ConverterMessage::FrameAllocationFailed, ConversionFailure::Kind::Other,
         "not enough memory for the pictures");
    return false;
}

bool VideoConverter::allocatePictureBuffers() {
    _encodedPacket = av_packet_alloc();
    return _encodedPacket != nullptr && _source.allocate(_outputWidth, _outputHeight, _turns);
}

bool VideoConverter::openEncoder() {
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (encoder == nullptr) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (encoder == nullptr) {
        trace("Couldn't find encoder");
        fail(ConverterMessage::CodecNotFound, ConversionFailure::Kind::Encoder,
             "this FFmpeg has no H.264 encoder (libavcodec built with libx264 is needed)");
        return false;
    }
    trace("H264 Encoder found");
    _encoderContext = avcodec_alloc_context3(encoder);
    if (_encoderContext == nullptr) {
        fail(ConverterMessage::CodecAllocationFailed, ConversionFailure::Kind::Other,
             "not enough memory for the encoder");
        return false;
    }
    const int rate = static_cast<int>(std::ceil(frameRate()));
    AVCodecContext* c = _encoderContext;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_id = AV_CODEC_ID_H264;
    c->width = _outputWidth;
    c->height = _outputHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = BitRate;
    c->time_base = AVRational{1, rate};
    c->sample_aspect_ratio = AVRational{_sampleAspect.num, _sampleAspect.den};
    c->framerate = AVRational{rate, 1};
    c->gop_size = rate;
    c->max_b_frames = 0;
    c->qmin = 24;
    c->qmax = 46;
    c->max_qdiff = 4;
    c->qcompress = 1.0f;
    c->flags |= AV_CODEC_FLAG_LOOP_FILTER;
    c->refs = 1;
    c->thread_count = 1;
    // The settings the context has no field for. Without look-ahead every picture leaves the
    // encoder as its frame at once, so each record holds the picture it was made from; input
    // with variable frame times would still hold each picture back until the next one arrives,
    // so the input is declared constant-rate (the records carry their own time stamps).
    const bool configured = av_opt_set(c->priv_data, "coder", "cavlc", 0) >= 0 &&
                            av_opt_set(c->priv_data, "deblock", "0:0", 0) >= 0 &&
                            av_opt_set(c->priv_data, "partitions", "i4x4,p8x8,b8x8", 0) >= 0 &&
                            av_opt_set_int(c->priv_data, "rc-lookahead", 0, 0) >= 0 &&
                            av_opt_set(c->priv_data, "x264-params", "force-cfr=1:sync-lookahead=0", 0) >= 0;
    // An encoder without these settings would make frames the players were not made for.
    if (!configured || avcodec_open2(c, encoder, nullptr) < 0) {
        trace("Couldn't open codec");
        fail(ConverterMessage::CodecNotOpened, ConversionFailure::Kind::Encoder,
             std::string("the H.264 encoder (") + encoder->name + ") refused the output's settings");
        return false;
    }
    return true;
}

uint64_t VideoConverter::capacity(std::string* why) const {
    // Split into numbered storages, the video is bounded by the disk alone.
    uint64_t bytes = _numberedFiles ? UINT64_MAX : MaxDeviceSize;
    std::string bound = "the largest storage, " + megabytes(MaxDeviceSize);
    if (!_numberedFiles && _deviceSizeLimit != 0 && _deviceSizeLimit < bytes) {
        bytes = _deviceSizeLimit;
        bound = "the storage size asked for";
    }
    try {
        // The file it replaces is deleted first: its room counts as free.
        uint64_t free = File::freeSize(_outputPath);
        struct stat status {};
        if (::stat(_outputPath.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            free += static_cast<uint64_t>(status.st_size);
        }
        if (free < bytes) {
            bytes = free;
            bound = "the free space of the output's file system";
        }
    } catch (const Exception&) {
        // An output that cannot be looked at fails where it is created, with its reason.
    }
    if (why != nullptr) *why = bound;
    return bytes;
}

bool VideoConverter::checkCapacity() {
    if (_keepWhatFits) return true;
    std::string bound;
    const uint64_t available = capacity(&bound);
    const int64_t frames = totalFrames();
    const uint64_t needed = StorageEstimate::bytesNeeded(_durationSeconds, frames, BitRate, PageSize);
    if (needed <= available) return true;
    const int64_t fitting =
        StorageEstimate::framesFitting(available, _durationSeconds, frames, BitRate, PageSize);
    _failure.set(ConversionFailure::Kind::TooSmall,
                 "the video does not fit the storage: at the encoder's 2 Mbit/s about " + megabytes(needed) +
                     " needed, " + megabytes(available) + " available (" + bound + "); about the first " +
                     std::to_string(fitting) + " of " + std::to_string(frames) + " frames would fit");
    trace("[VideoConverter] %s", _failure.reason().c_str());
    return false;
}

bool VideoConverter::prepareOutput() {
    bool created = false;
    std::string step = "cannot replace " + _outputPath;
    std::string cause;
    try {
        if (File::exists(_outputPath) && !_replaceExisting) {
            fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Output,
                 _outputPath + " exists and is not to be replaced");
            return false;
        }
        if (File::exists(_outputPath)) {
            // Deleting a large file can take a while; the watcher may show that it is happening.
            post(ConverterMessage::RemovingStarted, 0, 0);
            struct Ended {
                VideoConverter* converter;
                ~Ended() { converter->post(ConverterMessage::RemovingEnded, 0, 0); }
            } ended{this};
            File::remove(_outputPath);
        }
        step = "cannot create " + _outputPath;
        File::create(_outputPath, 1);
        created = true;
        step = "cannot make a storage of " + _outputPath;
        const uint64_t freeBytes = File::freeSize(_outputPath);
        uint64_t deviceSize = std::min(freeBytes, MaxDeviceSize);
        if (_deviceSizeLimit != 0) deviceSize = std::min(deviceSize, _deviceSizeLimit);
        _deviceSize.store(deviceSize);
        _storage.setSize(deviceSize);
        _storage.setBaseOffset(0);
        // A fresh file holds no storage, so open fails and the file is formatted.
        if (!_storage.open(_outputPath)) {
            FormatParameters parameters;
            parameters.repositoryID = UniqueID();
            parameters.pageSize = PageSize;
            parameters.recorderType = RecorderType::Backup;
            _storage.format(parameters);
        }
        _recorder.start(&_storage, 0, true);
        _outputFormatted = true;
        _outputs.push_back(_outputPath);
        _storedInFile = 0;
        return true;
    } catch (const Exception& e) {
        trace("[VideoConverter] output not prepared: %s: %s", e.name(), e.message());
        cause = exceptionText(e);
    } catch (const std::exception& e) {
        trace("[VideoConverter] output not prepared: %s", e.what());
        cause = e.what();
    } catch (...) {
        trace("[VideoConverter] output not prepared");
    }
    try {
        _recorder.reset();
        _storage.close(false);
    } catch (...) {
        trace("[VideoConverter] the half-made output could not be closed");
    }
    // What this run made of the output is no storage: it goes rather than stays as junk.
    if (created) File::remove(_outputPath);
    fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Output,
         cause.empty() ? step : step + ": " + cause);
    return false;
}

// ---- one step ---------------------------------------------------------------------------------

void VideoConverter::onLoop() {
    try {
        const std::optional<PictureSource::Item> item = _source.next();
        // The decoding thread ends without its end item only when a stop was asked for.
        if (!item || isStopRequested()) {
            stop();
            return;
        }
        if (item->failure) std::rethrow_exception(item->failure);
        if (item->picture == nullptr) {
            endOfInput(item->readResult);
            return;
        }
        convertPicture(*item);
        if (isStopRequested() && item->drained) takeEndOfInput();
    } catch (const Exception& e) {
        // Nothing may escape the thread: the run ends through onEnd like any other failure.
        trace("[VideoConverter] step failed: %s: %s", e.name(), e.message());
        fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Output,
             "writing " + _outputPath + " failed: " + exceptionText(e));
        stop();
    } catch (const std::exception& e) {
        trace("[VideoConverter] step failed: %s", e.what());
        fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Other,
             std::string("the conversion failed: ") + e.what());
        stop();
    } catch (...) {
        trace("[VideoConverter] step failed");
        fail(ConverterMessage::FileWriteError);
        stop();
    }
}

void VideoConverter::endOfInput(int readResult) {
    // The encoder still holds the last pictures: they are recorded too.
    if (!isStopRequested()) encode(nullptr);
    if (readResult != AVERROR_EOF && !isStopRequested()) {
        // An input that cannot be read on is no end of the video: the run says so.
        fail(ConverterMessage::FileOpenError, ConversionFailure::Kind::Input,
             "reading " + _inputPath + " failed after " + std::to_string(decodedPictures()) + " of " +
                 std::to_string(totalFrames()) + " frames: " + ffmpegError(readResult) + "; the " +
                 std::to_string(storedFrames()) + " frames before are stored");
    } else if (readResult == AVERROR_EOF) {
        noteEarlyEnd();
    }
    stop();
}

void VideoConverter::takeEndOfInput() {
    // The decoding thread sees the stop too: it passes over the pictures it still holds and
    // queues the end at once.
    for (std::optional<PictureSource::Item> item = _source.next(); item; item = _source.next()) {
        if (item->picture == nullptr) {
            if (!item->failure && item->readResult == AVERROR_EOF) noteEarlyEnd();
            return;
        }
    }
}

void VideoConverter::convertPicture(const PictureSource::Item& item) {
    _decodedPictures.fetch_add(1, std::memory_order_acq_rel);
    _pictureTimes.push_back(item.time);
    _picture = item.picture;
    _picture->quality = 4;
    _picture->pts = writtenFrames();
    // After a dropped frame the pictures that follow would refer to one that is not recorded:
    // the next one starts a new group instead.
    _picture->pict_type = _forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    _forceKeyFrame = false;
    const int32_t before = writtenFrames();
    encode(_picture);
    // Each record must hold the picture it was made from; an encoder that buffers breaks that.
    if (writtenFrames() == before && !isStopRequested()) {
        trace("[VideoConverter] the encoder held picture %d back", decodedPictures() - 1);
    }
}

void VideoConverter::encode(const AVFrame* picture) {
    int result = avcodec_send_frame(_encoderContext, picture);
    // A picture the encoder refused makes no frame that could take its time.
    if (result < 0 && picture != nullptr && !_pictureTimes.empty()) _pictureTimes.pop_back();
    while (result >= 0) {
        result = avcodec_receive_packet(_encoderContext, _encodedPacket);
        if (result < 0) break;
        // Frames leave the encoder in the order their pictures went in.
        std::optional<uint64_t> time;
        if (!_pictureTimes.empty()) {
            time = _pictureTimes.front();
            _pictureTimes.pop_front();
        }
        const int size = _encodedPacket->size;
        if (size < 0 || static_cast<uint32_t>(size) > _maxFrameSize) {
            trace("Encoding error : size of encoded jpg file is out of memory %d", size);
            fail(ConverterMessage::EncodedFrameTooBig, ConversionFailure::Kind::Encoder,
                 "an encoded frame of " + std::to_string(size) +
                     " bytes is above the largest that is recorded (" + std::to_string(_maxFrameSize) +
                     " bytes); it was left out");
            _forceKeyFrame = true;
        } else {
            writeFrame(_encodedPacket->data, static_cast<size_t>(size), time.value_or(_lastTime.value_or(0)),
                       (_encodedPacket->flags & AV_PKT_FLAG_KEY) != 0);
        }
        av_packet_unref(_encodedPacket);
        if (isStopRequested() || _reencodeTime) break;
    }
    if (_reencodeTime) {
        const uint64_t time = *_reencodeTime;
        _reencodeTime.reset();
        // Without look-ahead the frame that did not fit came from the picture just sent; once
        // the encoder is drained at the end there is no sending it again.
        if (picture != nullptr && !isStopRequested()) {
            _pictureTimes.push_front(time);
            _picture->pict_type = AV_PICTURE_TYPE_I;
            encode(_picture);
        }
        return;
    }
    if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
        trace("Encoding error : size of encoded jpg file is out of memory %d", result);
        fail(ConverterMessage::EncodedFrameTooBig, ConversionFailure::Kind::Encoder,
             "the H.264 encoder failed: " + ffmpegError(result));
    }
}

bool VideoConverter::writeFrame(const uint8_t* data, size_t size, uint64_t time, bool key) {
    const int32_t counter = writtenFrames();
    // Players start a group at its key frame and step through it by the sequence numbers: every
    // frame names the group of the key frame it depends on, numbered by that key frame's counter.
    if (key || _groupStart < 0) _groupStart = counter;
    // A player steps through the frames by their times: they must rise, whatever came out.
    if (_lastTime && time <= *_lastTime) time = *_lastTime + 1;
    _frame.resize(size + FrameTrailer::ConverterSize);
    std::copy(data, data + size, _frame.begin());
    FrameTrailer::writeConverterTrailer(_frame.data() + size);

    MediaElement frame;
    frame.setMediaType(MediaType::Video);
    frame.setSequence(static_cast<uint16_t>(counter - _groupStart));
    frame.setKeyGroup(static_cast<uint32_t>(_groupStart));
    frame.setMediaID(static_cast<uint64_t>(counter));
    frame.setMask(BitMask32(1));
    frame.setDataSize(static_cast<uint32_t>(size));
    frame.setExtraSize(FrameTrailer::ConverterSize);
    frame.setDateTime(DateTime::now());
    frame.setWidth(static_cast<uint16_t>(_outputWidth));
    frame.setHeight(static_cast<uint16_t>(_outputHeight));
    frame.setTimestampScale(1000);
    frame.setTimestamp(time);
    frame.setData(_frame.data());

    bool written = false;
    std::string cause;
    try {
        written = _recorder.frameArrived(frame, Recorder::ModeContinuous, 0);
    } catch (const Exception& e) {
        trace("[VideoConverter] frame %d not written: %s: %s", counter, e.name(), e.message());
        cause = exceptionText(e);
    }
    if (!written && _recorder.isStopped() && _numberedFiles && _storedInFile > 0) {
        // The frame opens the next storage instead, encoded again as its key frame: a storage
        // must start with one. It keeps its counter.
        if (startNextFile()) {
            _reencodeTime = time;
            return false;
        }
        stop();
        reportProgress();
        _writtenFrames.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    if (written) {
        ++_storedInFile;
        _storedFrames.fetch_add(1, std::memory_order_acq_rel);
        _lastTime = time;
        if (counter % PreviewInterval == 0) {
            const uint8_t* const planes[3] = {_picture->data[0], _picture->data[1], _picture->data[2]};
            const int strides[3] = {_picture->linesize[0], _picture->linesize[1], _picture->linesize[2]};
            _preview.publish(planes, strides, _outputWidth, _outputHeight);
            post(ConverterMessage::Preview, 0, 0);
        }
    } else if (_recorder.isStopped()) {
        // The recorder refuses a frame only when the storage has no room left for it: either it
        // has all the pages it may have, or the disk would not give the file another one.
        const int64_t total = std::max<int64_t>(totalFrames(), storedFrames());
        uint64_t reached = deviceSize();
        bool diskFull = false;
        try {
            diskFull = File::freeSize(_outputPath) < PageSize;
        } catch (const Exception&) {
        }
        struct stat status {};
        if (diskFull && ::stat(_outputPath.c_str(), &status) == 0)
            reached = static_cast<uint64_t>(status.st_size);
        fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::StorageFull,
             std::string(diskFull ? "the disk is full" : "the storage is full") + ": " +
                 std::to_string(storedFrames()) + " of " + std::to_string(total) + " frames stored (about " +
                 megabytes(StorageEstimate::bytesNeeded(_durationSeconds, total, BitRate, PageSize)) +
                 " needed, " + megabytes(diskFull ? reached : deviceSize()) + " available)");
        stop();
    } else {
        fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Output,
             "writing " + _outputPath + " failed" + (cause.empty() ? std::string() : ": " + cause));
        stop();
    }
    reportProgress();
    _writtenFrames.fetch_add(1, std::memory_order_acq_rel);
    return written;
}

void VideoConverter::reportProgress() {
    const int32_t total = totalFrames();
    int32_t percent = 0;
    if (total > 0) {
        percent = static_cast<int32_t>(static_cast<int64_t>(decodedPictures()) * 100 / total);
        percent = std::min(percent, 100);
    }
    if (percent != _lastPercent) {
        post(ConverterMessage::Progress, static_cast<uintptr_t>(percent), 0);
        _lastPercent = percent;
    }
}

// ---- end of a run -----------------------------------------------------------------------------

void VideoConverter::onEnd() {
    // A picture being decoded is dropped; the input and the decoder stay until releaseCodecs.
    _source.stop();
    finishOutput();
    _recorder.reset();
    post(ConverterMessage::RunEnded, 0, 0);
}

bool VideoConverter::finishOutput() {
    bool finished = true;
    try {
        if (!_storage.close(true)) {
            trace("[VideoConverter] the storage did not close cleanly");
            if (_outputFormatted) {
                fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Output,
                     "closing " + _outputPath + " failed: the last frames may be lost");
                finished = false;
            }
        }
    } catch (const Exception& e) {
        trace("[VideoConverter] closing the storage failed: %s: %s", e.name(), e.message());
        fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Output,
             "closing " + _outputPath + " failed: " + exceptionText(e));
        finished = false;
    } catch (const std::exception& e) {
        trace("[VideoConverter] closing the storage failed: %s", e.what());
        fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Output,
             "closing " + _outputPath + " failed: " + e.what());
        finished = false;
    } catch (...) {
        trace("[VideoConverter] closing the storage failed");
        fail(ConverterMessage::FileWriteError);
        finished = false;
    }
    // Only a file this run made a storage of gets the closing bytes, and only once.
    if (_outputFormatted) {
        _outputFormatted = false;
        try {
            File file;
            file.open(_outputPath, File::Write);
            file.seek(File::size(file.handle()));
            file.write("h264", 4);
            file.close();
        } catch (const Exception& e) {
            trace("%s: %s", e.name(), e.message());
            fail(ConverterMessage::FileWriteError, ConversionFailure::Kind::Output,
                 "cannot mark the end of " + _outputPath + ": " + exceptionText(e));
            finished = false;
        }
    }
    return finished;
}

bool VideoConverter::startNextFile() {
    _recorder.reset();
    if (!finishOutput()) return false;
    if (_fileNumber >= MaxFileNumber) {
        fail(ConverterMessage::FileNumberLimit, ConversionFailure::Kind::StorageFull,
             "the video needs more than " + std::to_string(MaxFileNumber) + " storages");
        return false;
    }
    ++_fileNumber;
    _outputPath = OutputPath::numbered(_chosenOutput, _fileNumber);
    trace("[VideoConverter] going on in %s", _outputPath.c_str());
    return prepareOutput();
}

}  // namespace vorlan
