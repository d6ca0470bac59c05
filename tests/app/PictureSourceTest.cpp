// The converter's decoding thread on small videos that ffmpeg makes at test time: every picture
// once, in order, with its time, then the end of the input; and a stop, from the converter or
// from its owner, ends the thread wherever it waits. Threads are joined, never slept on.
#include "app/PictureSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/VideoFixture.h"

namespace vorlan {
namespace {

using testing::TemporaryDirectory;
using testing::VideoFixture;

constexpr int Pictures = 30;
constexpr int Width = 704;
constexpr int Height = 480;

// An input opened as the converter opens it for decoding.
struct Input {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    int stream = -1;

    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { close(); }

    bool open(const std::string& path) {
        close();
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return false;
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        const AVCodecParameters* parameters = format->streams[stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (decoder == nullptr || avcodec_parameters_to_context(decoder, parameters) < 0) return false;
        decoder->pkt_timebase = format->streams[stream]->time_base;
        decoder->thread_count = 0;
        return avcodec_open2(decoder, codec, nullptr) >= 0;
    }

    FrameClock clock() const {
        const AVRational base = format->streams[stream]->time_base;
        return FrameClock(base.num, base.den, 10, 1);
    }

    void close() {
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

class PictureSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_FATAL);
        // B-frames: the decoder holds pictures back, and the last come out after the input's end.
        ASSERT_TRUE(VideoFixture::make(_video,
                                       "-f lavfi -i testsrc=size=160x120:rate=10:duration=3 -c:v libx264 "
                                       "-bf 2 -g 10"));
        ASSERT_TRUE(_input.open(_video));
    }

    void start() {
        ASSERT_TRUE(_source.allocate(Width, Height, 0));
        _source.start(_input.format, _input.stream, _input.decoder, _input.clock());
    }

    TemporaryDirectory _directory;
    const std::string _video = _directory.file("input.mp4");
    Input _input;
    LoopingThread _owner;
    PictureSource _source{_owner};
};

// What `next` handed out until the thread ended: the pictures' times and drained marks, and the
// end item if there was one.
struct Taken {
    std::vector<uint64_t> times;
    std::vector<bool> drained;
    bool ended = false;
    int readResult = 0;
};

Taken takeAll(PictureSource& source) {
    Taken taken;
    for (std::optional<PictureSource::Item> item = source.next(); item; item = source.next()) {
        EXPECT_FALSE(taken.ended) << "nothing follows the end of the input";
        if (item->picture == nullptr) {
            taken.ended = true;
            taken.readResult = item->readResult;
            EXPECT_FALSE(item->failure);
            continue;
        }
        EXPECT_EQ(Width, item->picture->width);
        EXPECT_EQ(Height, item->picture->height);
        EXPECT_EQ(AV_PIX_FMT_YUV420P, item->picture->format);
        taken.times.push_back(item->time);
        taken.drained.push_back(item->drained);
    }
    return taken;
}

std::vector<uint64_t> timesAtTenPerSecond(int count) {
    std::vector<uint64_t> times;
    for (int i = 0; i < count; ++i) times.push_back(static_cast<uint64_t>(i) * 100);
    return times;
}

TEST_F(PictureSourceTest, HandsOutEveryPictureOnceInOrderWithItsTimeThenTheEndOfTheFile) {
    start();
    const Taken taken = takeAll(_source);
    EXPECT_EQ(timesAtTenPerSecond(Pictures), taken.times);
    EXPECT_TRUE(taken.ended);
    EXPECT_EQ(AVERROR_EOF, taken.readResult);
    // The pictures that come out after the last packet are the last ones.
    const auto firstDrained = std::find(taken.drained.begin(), taken.drained.end(), true);
    EXPECT_TRUE(std::all_of(firstDrained, taken.drained.end(), [](bool d) { return d; }));
}

TEST_F(PictureSourceTest, AStopWhileTheDecoderWaitsForRoomEndsItAndTheNextRunStartsAfresh) {
    start();
    // Nothing is taken: the thread fills every picture and waits for one to come back.
    _source.stop();
    const Taken stopped = takeAll(_source);
    EXPECT_FALSE(stopped.ended) << "the input was not read to its end";
    EXPECT_LE(stopped.times.size(), PictureSource::Depth) << "the decoder runs at most Depth pictures ahead";
    EXPECT_EQ(timesAtTenPerSecond(static_cast<int>(stopped.times.size())), stopped.times);

    ASSERT_TRUE(_input.open(_video));
    start();
    const Taken again = takeAll(_source);
    EXPECT_EQ(timesAtTenPerSecond(Pictures), again.times);
    EXPECT_TRUE(again.ended);
}

TEST_F(PictureSourceTest, TheOwnersStopRequestEndsTheThreadWithoutTheEndOfTheInput) {
    start();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(_source.next().has_value());
    _owner.stop();
    const Taken rest = takeAll(_source);
    EXPECT_FALSE(rest.ended);
    EXPECT_LT(rest.times.size() + 3, static_cast<size_t>(Pictures));
    _source.stop();
}

TEST_F(PictureSourceTest, ReleasingWhileTheThreadRunsStopsItFirst) {
    start();
    ASSERT_TRUE(_source.next().has_value());
    _source.release();
    EXPECT_FALSE(_source.next().has_value()) << "nothing is handed out after the pictures are freed";
}

}  // namespace
}  // namespace vorlan
