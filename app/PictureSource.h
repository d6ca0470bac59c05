// The decoding half of a conversion, on a thread of its own: it reads the input's packets,
// decodes the video stream's, times every picture that comes out (FrameClock), scales it to the
// output size, turned upright, and queues it for the encoder. While the converter's thread
// encodes and records one picture, the next ones are decoded and scaled here, so a run takes
// about as long as the slower of the two halves instead of their sum.
//
// The output pictures circulate between the two threads: a fixed set of them (Depth) either
// waits empty for this thread, is being filled here, waits in the queue, or is the one that
// `next` handed to the converter, which keeps it until its following call of `next`. The bounded
// set is the back pressure: decoding runs at most Depth pictures ahead of the encoder.
//
// The format context and the decoder are the converter's; this thread is their only user from
// `start` until `stop` returns. The stop request of `owner` ends the thread at the next picture
// or packet (the format context's interrupt callback ends a read that waits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "app/BoundedQueue.h"
#include "app/FrameClock.h"
#include "vorlan/thread/LoopingThread.h"
#include "vorlan/thread/Thread.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vorlan {

class PictureSource : public Thread {
public:
    // Output pictures in circulation: enough that a slow key frame or a burst of large packets
    // does not leave either thread waiting, few enough to stay small at 704 x 480.
    static constexpr size_t Depth = 8;

    // What `next` hands out: a picture with its stored time, or the end of the input.
    struct Item {
        // Null at the end of the input.
        AVFrame* picture = nullptr;
        uint64_t time = 0;
        // Whether the picture came out of the decoder after the input's last packet was read.
        bool drained = false;
        // At the end: what ended the reading (AVERROR_EOF for the end of the file, else the
        // read error or the interruption).
        int readResult = 0;
        // At the end: what escaped this thread, for the converter to handle as its own.
        std::exception_ptr failure;
    };

    explicit PictureSource(const LoopingThread& owner);
    // Stops and joins the thread and frees the pictures.
    ~PictureSource() override;

    // Allocates the pictures of a run: output pictures of `width` x `height` (black, so that a
    // picture that cannot be scaled shows no garbage), turned by `quarterTurns` clockwise. False
    // when memory is short; release frees what was allocated.
    bool allocate(int width, int height, int quarterTurns);
    // Starts decoding the stream `streamIndex` of `input` with `decoder` from the input's current
    // position. Throws SystemException when no thread can be started.
    void start(AVFormatContext* input, int streamIndex, AVCodecContext* decoder, const FrameClock& clock);
    // Waits for the next picture or the end of the input; none once the thread stopped without
    // reaching the end. The picture handed out before goes back to the decoding thread.
    std::optional<Item> next();
    // Ends the thread (a picture being made is dropped) and waits for it. Safe to call more than
    // once and before start.
    void stop();
    // Stops, then frees the pictures and the scaler.
    void release();

    void run() override;

private:
    // Decodes one packet (null drains the decoder) and queues what comes out; false when the
    // thread must end.
    bool decode(const AVPacket* packet);
    // Fills `output` with `picture` scaled and turned.
    void scale(const AVFrame* picture, AVFrame* output);
    bool stopRequested() const;

    const LoopingThread& _owner;
    AVFormatContext* _input = nullptr;
    AVCodecContext* _decoder = nullptr;
    int _streamIndex = -1;
    std::optional<FrameClock> _clock;
    int _turns = 0;

    AVPacket* _packet = nullptr;
    AVFrame* _decoded = nullptr;
    // The scaled picture before its turn, when the input is shown turned.
    AVFrame* _unturned = nullptr;
    std::vector<AVFrame*> _pictures;
    // The last picture filled: a picture that cannot be scaled repeats it, so the count of
    // frames stays right.
    AVFrame* _lastFilled = nullptr;
    SwsContext* _scaler = nullptr;
    // The scaler whose source range was last set, and that range.
    const SwsContext* _rangeSetFor = nullptr;
    int _sourceFullRange = 0;

    BoundedQueue<AVFrame*> _empty{Depth};
    BoundedQueue<Item> _filled{Depth};
    // The picture `next` handed out last; the converter's thread alone uses it.
    AVFrame* _handedOut = nullptr;
};

}  // namespace vorlan
