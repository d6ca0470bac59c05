#include "app/PictureSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <stdexcept>

#include "app/PictureGeometry.h"

namespace vorlan {

namespace {

bool known(int64_t value) {
    return value != AV_NOPTS_VALUE;
}

AVFrame* allocatePicture(int width, int height) {
    AVFrame* picture = av_frame_alloc();
    if (picture == nullptr) return nullptr;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture, 0) < 0) {
        av_frame_free(&picture);
        return nullptr;
    }
    const ptrdiff_t linesizes[4] = {picture->linesize[0], picture->linesize[1], picture->linesize[2], 0};
    av_image_fill_black(picture->data, linesizes, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, width, height);
    return picture;
}

}  // namespace

PictureSource::PictureSource(const LoopingThread& owner) : Thread("PictureSource"), _owner(owner) {}

PictureSource::~PictureSource() {
    release();
}

bool PictureSource::allocate(int width, int height, int quarterTurns) {
    release();
    _turns = quarterTurns;
    _packet = av_packet_alloc();
    _decoded = av_frame_alloc();
    if (_packet == nullptr || _decoded == nullptr) return false;
    for (size_t i = 0; i < Depth; ++i) {
        AVFrame* picture = allocatePicture(width, height);
        if (picture == nullptr) return false;
        _pictures.push_back(picture);
    }
    if (_turns != 0) {
        // Scaled to the turned size and then turned, the picture is the same as one turned and
        // then scaled, and the full-size input picture is not copied once more.
        _unturned = _turns % 2 != 0 ? allocatePicture(height, width) : allocatePicture(width, height);
        if (_unturned == nullptr) return false;
    }
    return true;
}

void PictureSource::start(AVFormatContext* input, int streamIndex, AVCodecContext* decoder,
                          const FrameClock& clock) {
    stop();
    _input = input;
    _streamIndex = streamIndex;
    _decoder = decoder;
    _clock.emplace(clock);
    _lastFilled = nullptr;
    _handedOut = nullptr;
    _empty.reopen();
    _filled.reopen();
    for (AVFrame* picture : _pictures) _empty.push(picture);
    if (!Thread::start()) throw std::logic_error("the decoding thread is still running");
}

std::optional<PictureSource::Item> PictureSource::next() {
    // The converter is done with it: the encoder keeps its own reference where it needs one.
    if (_handedOut != nullptr) _empty.push(_handedOut);
    _handedOut = nullptr;
    std::optional<Item> item = _filled.pop();
    if (item) _handedOut = item->picture;
    return item;
}

void PictureSource::stop() {
    _empty.close();
    _filled.close();
    join();
}

void PictureSource::release() {
    stop();
    // What the queues still name is about to be freed.
    _empty.clear();
    _filled.clear();
    for (AVFrame*& picture : _pictures) av_frame_free(&picture);
    _pictures.clear();
    _lastFilled = nullptr;
    _handedOut = nullptr;
    av_frame_free(&_unturned);
    av_frame_free(&_decoded);
    av_packet_free(&_packet);
    sws_freeContext(_scaler);
    _scaler = nullptr;
    _rangeSetFor = nullptr;
    _clock.reset();
    _input = nullptr;
    _decoder = nullptr;
}

bool PictureSource::stopRequested() const {
    return _owner.isStopRequested();
}

void PictureSource::run() {
    Item end;
    try {
        while (!stopRequested()) {
            const int read = av_read_frame(_input, _packet);
            if (read < 0) {
                // The decoder still holds the last pictures: they are converted too. The end
                // follows them even after a stop, so the converter can tell what ended the input.
                decode(nullptr);
                end.readResult = read;
                _filled.push(end);
                break;
            }
            const bool going = _packet->stream_index != _streamIndex || decode(_packet);
            av_packet_unref(_packet);
            if (!going) break;
        }
    } catch (...) {
        av_packet_unref(_packet);
        end.failure = std::current_exception();
        _filled.push(end);
    }
    _filled.close();
}

bool PictureSource::decode(const AVPacket* packet) {
    // A damaged packet is skipped like one that gives no picture: the decoder resynchronises.
    if (avcodec_send_packet(_decoder, packet) < 0 && packet != nullptr) return true;
    while (!stopRequested()) {
        if (avcodec_receive_frame(_decoder, _decoded) < 0) break;
        const int64_t stamp =
            known(_decoded->best_effort_timestamp) ? _decoded->best_effort_timestamp : _decoded->pts;
        Item item;
        item.time = _clock->next(known(stamp) ? std::optional<int64_t>(stamp) : std::nullopt);
        item.drained = packet == nullptr;
        const std::optional<AVFrame*> output = _empty.pop();
        if (!output) {
            av_frame_unref(_decoded);
            return false;
        }
        item.picture = *output;
        scale(_decoded, item.picture);
        av_frame_unref(_decoded);
        if (!_filled.push(item)) return false;
    }
    return !stopRequested();
}

void PictureSource::scale(const AVFrame* picture, AVFrame* output) {
    AVFrame* scaled = _turns != 0 ? _unturned : output;
    _scaler = sws_getCachedContext(_scaler, picture->width, picture->height,
                                   static_cast<AVPixelFormat>(picture->format), scaled->width, scaled->height,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (_scaler != nullptr && av_frame_make_writable(output) >= 0) {
        // Full-range sources (cameras, JPEG-coded video) are brought to the players' video range.
        const int fullRange = picture->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        if (_scaler != _rangeSetFor || fullRange != _sourceFullRange) {
            const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(_scaler, coefficients, fullRange, coefficients, 0, 0, 1 << 16, 1 << 16);
            _rangeSetFor = _scaler;
            _sourceFullRange = fullRange;
        }
        sws_scale(_scaler, picture->data, picture->linesize, 0, picture->height, scaled->data,
                  scaled->linesize);
        if (scaled != output) {
            for (int plane = 0; plane < 3; ++plane) {
                // The chroma planes of 4:2:0 are half the size, rounded up.
                const int width = plane == 0 ? scaled->width : (scaled->width + 1) / 2;
                const int height = plane == 0 ? scaled->height : (scaled->height + 1) / 2;
                PictureGeometry::turnPlane(scaled->data[plane], scaled->linesize[plane], width, height,
                                           output->data[plane], output->linesize[plane], _turns);
            }
        }
        _lastFilled = output;
    } else if (_lastFilled != nullptr && _lastFilled != output && av_frame_make_writable(output) >= 0) {
        // Without a scaler the previous picture is encoded again: the frame count stays right.
        av_frame_copy(output, _lastFilled);
        _lastFilled = output;
    }
}

}  // namespace vorlan
