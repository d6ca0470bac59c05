// Converts one input video into one storage file on its own thread. onStart opens and measures
// the input, opens the decoder and the H.264 encoder, creates the output file and formats it as a
// storage, and starts the decoding thread (PictureSource), which reads the packets, decodes them
// and scales every picture to the output size; each onLoop step takes the next scaled picture,
// encodes it as one frame and records it with its trailer; onEnd stops the decoding thread,
// closes the storage, marks the file's end with "h264" and posts RunEnded. The encoder and the
// storage are used by the converter's thread alone.
//
// What is stored plays as the input did: each frame carries its picture's own presentation time
// (FrameClock), a picture the input says to show turned is stored upright, and the encoded
// stream's sample aspect ratio makes players show the input's shape (PictureGeometry).
//
// Everything the watcher needs to know is posted to the message target (ConverterMessage); the
// converter never waits for the watcher. The watcher calls configure and start before a run,
// stop during it, and releaseCodecs after RunEnded. The duration and frame counters may be read
// from any thread; every picture announced by a Preview message is published as a copy that the
// preview reads under its own lock (PreviewPicture).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ConversionFailure.h"
#include "app/FrameClock.h"
#include "app/InputFile.h"
#include "app/PictureGeometry.h"
#include "app/PictureSource.h"
#include "app/PreviewPicture.h"
#include "platform/IMessageTarget.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/thread/LoopingThread.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace vorlan {

class VideoConverter : public LoopingThread {
public:
    static constexpr int OutputWidth = 704;
    static constexpr int OutputHeight = 480;
    static constexpr int64_t BitRate = 2097152;
    // The largest encoded frame that is recorded; a bigger one is dropped with its error.
    static constexpr uint32_t MaxFrameSize = 256000;
    static constexpr uint64_t MaxDeviceSize = 1073741824;
    static constexpr uint32_t PageSize = 524288;
    static constexpr int32_t PreviewInterval = 15;
    static constexpr double MaxFrameRate = 1000;
    static constexpr int MaxFileNumber = 99999;

    // `maxFrameSize` is MaxFrameSize but for tests that need an encoded frame above the limit.
    explicit VideoConverter(IMessageTarget& target, uint32_t maxFrameSize = MaxFrameSize);
    // Stops and joins a run still in progress and releases what it held.
    ~VideoConverter() override;

    // False, changing nothing, while a run is in progress.
    bool configure(const std::string& inputPath, const std::string& outputPath, int width, int height);
    // Keeps the storage below `bytes` (0: only the free space and MaxDeviceSize bound it).
    void setDeviceSizeLimit(uint64_t bytes) { _deviceSizeLimit = bytes; }
    // Whether a video that cannot fit the storage is converted as far as it fits (the default) or
    // refused before anything is encoded and the output is touched.
    void setKeepWhatFits(bool keep) { _keepWhatFits = keep; }
    // Whether a video that fills its storage goes on in the next of numbered storages
    // (OutputPath::numbered of the configured output, from 1 to MaxFileNumber) instead of ending.
    void setNumberedFiles(bool numbered) { _numberedFiles = numbered; }
    // Whether an existing output file is replaced (the default: the dialog asked first) or makes
    // the run fail before anything is written to it.
    void setReplaceExisting(bool replace) { _replaceExisting = replace; }
    // Frees the decoder, the encoder, the pictures and the input. Safe to call more than once;
    // only after RunEnded (or before the first run).
    void releaseCodecs();

    // The whole frames per second that drive the encoder and the time stamps of a stream: its
    // average rate when FFmpeg knows it, else `packets` over `seconds`, else `fallbackRate`
    // (num/den), else 25; rounded to the nearest whole number, at least 1 and at most
    // MaxFrameRate.
    static int chooseFrameRate(int averageNum, int averageDen, int64_t packets, double seconds,
                               int fallbackNum = 0, int fallbackDen = 0);

    // The input's duration as measured at the start of the run: the time its pictures cover, from
    // the first one's presentation to the end of the last one's.
    int32_t hours() const { return _hours.load(std::memory_order_acquire); }
    int32_t minutes() const { return _minutes.load(std::memory_order_acquire); }
    int32_t seconds() const { return _seconds.load(std::memory_order_acquire); }
    double frameRate() const { return _frameRate.load(std::memory_order_acquire); }
    // Video packets of the input: the 100 % mark of the progress.
    int32_t totalFrames() const { return _totalFrames.load(std::memory_order_acquire); }
    int32_t decodedPictures() const { return _decodedPictures.load(std::memory_order_acquire); }
    // Frames handed to the recorder in this run (also those it refused).
    int32_t writtenFrames() const { return _writtenFrames.load(std::memory_order_acquire); }
    // Frames the recorder took in this run.
    int32_t storedFrames() const { return _storedFrames.load(std::memory_order_acquire); }
    // The first cause of the run's failure in a user's words; read it after RunEnded.
    const ConversionFailure& failure() const { return _failure; }
    // Something the user should know of a run that did not fail, such as an input that ended
    // before the frames it announced; empty when nothing. Read it after RunEnded.
    const std::string& inputNote() const { return _inputNote; }
    // Whether this run created the output and made a storage of it; read it after RunEnded.
    bool outputCreated() const { return !_outputs.empty(); }
    // The storages this run made, in order; read it after RunEnded.
    const std::vector<std::string>& outputs() const { return _outputs; }
    // The size the storage was given; 0 until the output is prepared.
    uint64_t deviceSize() const { return _deviceSize.load(std::memory_order_acquire); }
    // The copy of the output picture the last Preview message announced (YUV 4:2:0 at the output
    // size); empty until the run's first preview.
    const PreviewPicture& previewPicture() const { return _preview; }
    int outputWidth() const { return _outputWidth; }
    int outputHeight() const { return _outputHeight; }
    // Clockwise quarter turns applied to the input's pictures, and the sample aspect ratio given to
    // the encoded stream; both are set when the run opens its input for decoding.
    int quarterTurns() const { return _turns; }
    PictureGeometry::Ratio sampleAspect() const { return _sampleAspect; }

protected:
    void onStart() override;
    void onLoop() override;
    void onEnd() override;

private:
    void reset();
    void post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void fail(uint32_t code);
    // Posts `code` and keeps `reason` as the run's cause when it is the first.
    void fail(uint32_t code, ConversionFailure::Kind kind, const std::string& reason);
    // Refuses the run when the video cannot fit the storage and keeping what fits was not asked.
    bool checkCapacity();
    // The largest storage the output may become: the free space (with the file it replaces), the
    // limit asked for and MaxDeviceSize; `why` names the bound that applies.
    uint64_t capacity(std::string* why) const;

    bool openInput();
    bool findStreamInfo();
    bool selectVideoStream(bool measure);
    // False after a read error, which it reports.
    bool measure(double durationSeconds);
    // Notes an input that ended before the frames its container announces.
    void noteEarlyEnd();
    // How the pictures are timed and shown: the clock of their presentation times, the turn that
    // shows them upright and the shape the output stream declares.
    void readPictureTiming();
    bool openDecoder();
    bool allocatePictures();
    bool allocatePictureBuffers();
    bool openEncoder();
    // Creates the output file and formats it as a storage, then starts the recorder.
    bool prepareOutput();
    // Closes the storage and marks the file's end; false when either failed (already reported).
    bool finishOutput();
    // Closes the full storage and goes on in the next numbered one; false when the run must end.
    bool startNextFile();
    void closeInput();

    // Encodes and records one picture of the decoding thread.
    void convertPicture(const PictureSource::Item& picture);
    // The input's packets are all read (`readResult` tells why) and its pictures converted.
    void endOfInput(int readResult);
    // After a stop during the last pictures, which the decoder gave out after the input's end,
    // the run still learns how the input ended.
    void takeEndOfInput();
    // Hands one picture (null: the end of the input) to the encoder and records every frame that
    // comes out.
    void encode(const AVFrame* picture);
    bool writeFrame(const uint8_t* data, size_t size, uint64_t time, bool key);
    void reportProgress();

    IMessageTarget& _target;
    const uint32_t _maxFrameSize;
    std::string _inputPath;
    std::string _outputPath;
    int _outputWidth = OutputWidth;
    int _outputHeight = OutputHeight;
    uint64_t _deviceSizeLimit = 0;
    bool _keepWhatFits = true;
    bool _numberedFiles = false;
    bool _replaceExisting = true;
    // The configured output; the numbered storages are named after it.
    std::string _chosenOutput;
    int _fileNumber = 0;
    std::vector<std::string> _outputs;
    // Frames the current storage took; a fresh storage that takes none ends the run.
    int32_t _storedInFile = 0;
    // The frame the full storage refused, to be encoded again as the next storage's key frame.
    std::optional<uint64_t> _reencodeTime;
    std::atomic<uint64_t> _deviceSize{0};
    // The video's duration in seconds, as measured at the start of the run.
    double _durationSeconds = 0;
    ConversionFailure _failure;
    std::string _inputNote;
    // The frames the input's container says it holds; 0 when it does not say.
    int64_t _announcedFrames = 0;

    std::unique_ptr<InputFile> _input;
    AVFormatContext* _formatContext = nullptr;
    AVCodecContext* _decoderContext = nullptr;
    AVCodecContext* _encoderContext = nullptr;
    // The picture being encoded, the decoding thread's until the next one is taken.
    AVFrame* _picture = nullptr;
    AVPacket* _encodedPacket = nullptr;
    int _videoStreamIndex = -1;

    std::atomic<double> _frameRate{0};
    std::atomic<int32_t> _totalFrames{0};
    std::atomic<int32_t> _hours{0};
    std::atomic<int32_t> _minutes{0};
    std::atomic<int32_t> _seconds{0};
    std::atomic<int32_t> _decodedPictures{0};
    std::atomic<int32_t> _writtenFrames{0};
    std::atomic<int32_t> _storedFrames{0};
    int32_t _lastPercent = 0;
    std::optional<FrameClock> _clock;
    // The stored times of the pictures handed to the encoder whose frames have not come out yet.
    std::deque<uint64_t> _pictureTimes;
    std::optional<uint64_t> _lastTime;
    int _turns = 0;
    PictureGeometry::Ratio _sampleAspect;
    // The encoded frame followed by its trailer: one block, as the record's payload wants it.
    std::vector<uint8_t> _frame;
    // Only a file this run created and formatted gets the closing bytes.
    bool _outputFormatted = false;
    bool _writeErrorPosted = false;
    bool _forceKeyFrame = false;
    // The counter of the key frame that opened the group being written; -1 before the first.
    int32_t _groupStart = -1;

    PreviewPicture _preview;
    FileStorage _storage;
    Recorder _recorder;
    PictureSource _source{*this};
};

}  // namespace vorlan
