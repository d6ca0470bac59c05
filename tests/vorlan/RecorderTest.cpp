// The recorder on a small file storage: the room check and the stopped state, the rule that
// audio and data follow recent video of their channel, the modes it refuses and the reset by a
// new format. Time is driven by hand.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/CapturingTraceSink.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/MediaElement.h"
#include "vorlan/MediaType.h"
#include "vorlan/Recorder.h"
#include "vorlan/TimelineElement.h"
#include "vorlan/TrackIterator.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;
using testing::FaultInjectingFileSystem;
using testing::ManualClock;

constexpr uint32_t kPageSize = 16384;
constexpr uint64_t kCallerID = 987654321;  // what the caller puts into a frame's media ID

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("recorder.kvf");
        File::create(_path, 1);
        _storage.setSize(8192 + uint64_t{_pages} * kPageSize);
        ASSERT_FALSE(_storage.open(_path));
        _storage.setClock(&_clock);
        format();
    }

    void format() {
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        parameters.recorderType = RecorderType::Backup;
        _storage.format(parameters);
    }

    // A frame of `payloadBytes` (the last 28 of them the trailer) stamped with the clock's now.
    MediaElement frame(uint16_t type, uint32_t mask, uint32_t payloadBytes = 1000) {
        if (_payload.size() < payloadBytes) _payload.resize(payloadBytes, 0x5a);
        MediaElement element;
        element.setMediaType(type);
        element.setMask(BitMask32(mask));
        element.setMediaID(kCallerID);
        element.setKeyGroup(_frames);
        element.setSequence(0);
        element.setDateTime(_clock.now());
        element.setWidth(704);
        element.setHeight(480);
        element.setTimestampScale(1000);
        element.setTimestamp(uint64_t{_frames} * 33);
        element.setData(_payload.data());
        element.setDataSize(payloadBytes - 28);
        element.setExtraSize(28);
        ++_frames;
        return element;
    }

    // Video frames at 30 per second until one is refused; returns how many were taken.
    uint32_t recordUntilRefused(uint32_t payloadBytes) {
        for (uint32_t taken = 0; taken < 100000; ++taken) {
            MediaElement video = frame(MediaType::Video, 1, payloadBytes);
            if (!_recorder.frameArrived(video, Recorder::ModeContinuous, 0)) return taken;
            _clock.advance(33);
        }
        ADD_FAILURE() << "the storage never ran out of room";
        return 0;
    }

    // The item IDs of the timeline records, in order, as a reader of the device sees them.
    std::vector<uint64_t> timelineIDs() {
        std::vector<uint64_t> ids;
        TrackIterator timeline(_storage, PageType::Timeline);
        TimelineElement record;
        for (bool more = timeline.first(); more; more = timeline.next()) {
            EXPECT_TRUE(timeline.read(record));
            ids.push_back(record.mediaID());
        }
        return ids;
    }

    uint32_t _pages = 40;
    FaultInjectingFileSystem _fileSystem;
    testing::TemporaryDirectory _directory;
    std::string _path;
    ManualClock _clock;
    FileStorage _storage;
    Recorder _recorder;
    std::vector<uint8_t> _payload;
    uint32_t _frames = 0;
};

TEST_F(RecorderTest, WritesAFrameUnderTheStoragesIDAndKeepsItsOwnFields) {
    _recorder.start(&_storage, 0, true);
    const uint64_t expectedID = _storage.itemIDCounter();
    MediaElement video = frame(MediaType::Video, 1);
    video.setKeyGroup(77);
    video.setTimestamp(4242);

    ASSERT_TRUE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));

    EXPECT_EQ(expectedID, video.mediaID());
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement record;
    ASSERT_TRUE(timeline.first());
    ASSERT_TRUE(timeline.read(record));
    EXPECT_EQ(expectedID, record.mediaID());
    EXPECT_EQ(77u, record.keyGroup());
    EXPECT_FALSE(timeline.next()) << "one frame, one timeline record";
}

TEST_F(RecorderTest, RefusesFramesWithoutABoundValidStorage) {
    MediaElement video = frame(MediaType::Video, 1);
    EXPECT_FALSE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0)) << "never started";

    _recorder.start(&_storage, 0, true);
    _recorder.reset();
    EXPECT_FALSE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0)) << "reset";
    EXPECT_EQ(kCallerID, video.mediaID());
}

// Payload sizes that fit many to a page, spill into the next page, and (with the header) fill
// more than a page, so that a frame whose header starts a page takes two.
class RecorderRoomTest : public RecorderTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    RecorderRoomTest() { _pages = 12; }
};

// A storage that a few frames fill.
class RecorderSmallStorageTest : public RecorderTest {
protected:
    RecorderSmallStorageTest() { _pages = 6; }
};

TEST_P(RecorderRoomTest, RefusesTheFrameThatDoesNotFitStopsAndRefusesEveryLaterOneWithoutWriting) {
    CapturingTraceSink trace;
    _recorder.start(&_storage, 0, true);
    const uint64_t firstID = _storage.itemIDCounter();

    const uint32_t taken = recordUntilRefused(GetParam());

    ASSERT_GT(taken, 0u);
    EXPECT_TRUE(_recorder.isStopped());
    // A frame needs at most four pages (two media, a timeline and a recording-table page): a
    // refusal with more free pages than that came too early.
    EXPECT_LE(_storage.freePageCount(), 3u);
    EXPECT_FALSE(trace.contains("OVERWRITE")) << "the room check keeps the storage from overwriting";
    EXPECT_TRUE(trace.contains("WRITE STOP"));
    EXPECT_EQ(0u, _storage.recordingTable().lastWritten().mask().value()) << "the last entry is a stop entry";
    EXPECT_EQ(1u, _storage.recordingTable().lastWritten().secondMask().value());
    EXPECT_EQ(firstID + taken, _storage.itemIDCounter()) << "the refused frame took no item ID";

    // Every later frame, of any kind, is refused without reaching the storage.
    _fileSystem.clearTransfers();
    const uint64_t counter = _storage.itemIDCounter();
    const uint32_t freePages = _storage.freePageCount();
    for (uint16_t type : {MediaType::Video, MediaType::Audio, MediaType::Video}) {
        MediaElement later = frame(type, 1, 100);
        EXPECT_FALSE(_recorder.frameArrived(later, Recorder::ModeContinuous, 0));
        EXPECT_EQ(kCallerID, later.mediaID());
        _clock.advance(5000);
    }
    EXPECT_TRUE(_fileSystem.writes().empty());
    EXPECT_EQ(counter, _storage.itemIDCounter());
    EXPECT_EQ(freePages, _storage.freePageCount());

    // What was taken is all there, from the first frame on, and nothing else.
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    std::vector<uint64_t> expected;
    for (uint64_t id = firstID; id < firstID + taken; ++id) expected.push_back(id);
    EXPECT_EQ(expected, timelineIDs());
}

INSTANTIATE_TEST_SUITE_P(PayloadSizes, RecorderRoomTest,
                         ::testing::Values(1000u, 10000u, kPageSize - 128 - 32));

TEST_F(RecorderTest, ADeviceFullBeforeItsSizeStopsTheRecordingWithEverythingTakenReadable) {
    CapturingTraceSink trace;
    _recorder.start(&_storage, 0, true);
    const uint64_t firstID = _storage.itemIDCounter();
    // The file system has room for about eight pages, far fewer than the storage's forty.
    _fileSystem.failFallocatesBeyond(8192 + 8 * kPageSize, ENOSPC);

    const uint32_t taken = recordUntilRefused(5000);

    ASSERT_GT(taken, 0u);
    EXPECT_TRUE(_recorder.isStopped());
    EXPECT_GT(_storage.freePageCount(), 10u) << "refused for the device, not for the storage's size";
    EXPECT_TRUE(trace.contains("the device has no room"));
    EXPECT_TRUE(trace.contains("WRITE STOP"));
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    std::vector<uint64_t> expected;
    for (uint64_t id = firstID; id < firstID + taken; ++id) expected.push_back(id);
    EXPECT_EQ(expected, timelineIDs());
}

TEST_F(RecorderTest, AFileSystemThatCannotReserveIsTakenAtItsWord) {
    _recorder.start(&_storage, 0, true);
    _fileSystem.failFallocatesBeyond(0, EOPNOTSUPP);
    MediaElement video = frame(MediaType::Video, 1, 5000);
    EXPECT_TRUE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));
    EXPECT_GT(_fileSystem.fallocateCount(), 0);
}

TEST_F(RecorderSmallStorageTest, ANewFormatClearsTheStoppedState) {
    _recorder.start(&_storage, 0, true);
    recordUntilRefused(10000);
    ASSERT_TRUE(_recorder.isStopped());

    format();

    EXPECT_FALSE(_recorder.isStopped());
    const uint64_t expectedID = _storage.itemIDCounter();
    MediaElement video = frame(MediaType::Video, 1, 10000);
    EXPECT_TRUE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));
    EXPECT_EQ(expectedID, video.mediaID());
}

TEST_F(RecorderSmallStorageTest, AStopThatFailsToWriteStillLeavesTheRecorderStopped) {
    // All frames in one second: the stop writes the table's first entry, and a new section
    // makes the storage flush the media track and the timeline, which fails here.
    _recorder.start(&_storage, 0, true);
    for (int k = 0; k < 1000; ++k) {
        MediaElement video = frame(MediaType::Video, 1, 10000);
        if (!_storage.hasSpaceFor(video)) {
            testing::Fault everyWrite;
            everyWrite.count = -1;
            _fileSystem.inject(everyWrite);
            EXPECT_ANY_THROW(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));
            break;
        }
        ASSERT_TRUE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));
    }
    ASSERT_TRUE(_recorder.isStopped());
    _fileSystem.clearFaults();
    _fileSystem.clearTransfers();
    const uint64_t counter = _storage.itemIDCounter();

    MediaElement later = frame(MediaType::Video, 1, 100);
    EXPECT_FALSE(_recorder.frameArrived(later, Recorder::ModeContinuous, 0));

    EXPECT_TRUE(_fileSystem.writes().empty());
    EXPECT_EQ(counter, _storage.itemIDCounter());
}

TEST_F(RecorderSmallStorageTest, ARecorderThatWasResetNoLongerHearsOfFormats) {
    _recorder.start(&_storage, 0, true);
    recordUntilRefused(10000);
    _recorder.reset();

    format();

    EXPECT_TRUE(_recorder.isStopped()) << "only start clears it now";
    _recorder.start(&_storage, 0, true);
    EXPECT_FALSE(_recorder.isStopped());
}

// Audio and data frames follow recent video of their channel: a video frame on `videoMask`
// (none when 0), then `delay` ms later a frame of `type` on `frameMask`.
struct GapCase {
    const char* name;
    uint16_t type;
    uint32_t videoMask;
    uint32_t frameMask;
    uint32_t delay;
    bool checkGap;
    bool result;         // what frameArrived answers
    bool written;        // whether the frame reached the media track
    const char* traced;  // the trace line the frame causes, or null
};

class RecorderGapTest : public RecorderTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(RecorderGapTest, AudioAndDataFollowRecentVideoOfTheirChannel) {
    const GapCase& c = GetParam();
    _recorder.start(&_storage, 0, c.checkGap);
    if (c.videoMask != 0) {
        MediaElement video = frame(MediaType::Video, c.videoMask);
        ASSERT_TRUE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));
    }
    _clock.advance(c.delay);
    CapturingTraceSink trace;
    const uint64_t counter = _storage.itemIDCounter();

    MediaElement later = frame(c.type, c.frameMask);
    EXPECT_EQ(c.result, _recorder.frameArrived(later, Recorder::ModeContinuous, 0));

    EXPECT_EQ(c.written, _storage.itemIDCounter() != counter);
    EXPECT_EQ(c.written ? counter : kCallerID, later.mediaID());
    if (c.traced != nullptr) {
        EXPECT_TRUE(trace.contains(c.traced)) << c.traced;
    } else {
        EXPECT_FALSE(trace.contains("IGNORE"));
    }
    EXPECT_FALSE(_recorder.isStopped()) << "dropping a frame is no reason to stop";
}

constexpr const char* kGap = "IGNORE AUDIO (VIDEO/AUDIO GAP IS TOO LARGE)";
constexpr const char* kNoVideo = "IGNORE AUDIO (NO VIDEO)";

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderGapTest,
    ::testing::Values(
        GapCase{"AudioRightAfterVideo", MediaType::Audio, 1, 1, 0, true, true, true, nullptr},
        GapCase{"Audio1999ms", MediaType::Audio, 1, 1, 1999, true, true, true, nullptr},
        GapCase{"Audio2000ms", MediaType::Audio, 1, 1, 2000, true, true, false, kGap},
        GapCase{"AudioLongAfter", MediaType::Audio, 1, 1, 60000, true, true, false, kGap},
        GapCase{"AudioWithoutVideo", MediaType::Audio, 0, 1, 0, true, true, false, kNoVideo},
        GapCase{"AudioOnAnotherChannel", MediaType::Audio, 1, 2, 0, true, true, false, kNoVideo},
        GapCase{"AudioSharingAChannel", MediaType::Audio, 3, 2, 1999, true, true, true, nullptr},
        GapCase{"AudioGapNotChecked", MediaType::Audio, 0, 1, 60000, false, true, true, nullptr},
        GapCase{"DataAfterAGap", MediaType::Data, 1, 1, 2000, true, true, false,
                "IGNORE DATA (VIDEO/AUDIO GAP IS TOO LARGE)"},
        GapCase{"DataWithoutVideo", MediaType::Data, 0, 1, 0, true, true, false, "IGNORE DATA (NO VIDEO)"},
        // Data that would be written has no track to go to yet.
        GapCase{"DataAfterVideo", MediaType::Data, 1, 1, 1999, true, false, false, nullptr},
        GapCase{"TextInIsNotChecked", MediaType::TextIn, 0, 1, 0, true, false, false, nullptr},
        GapCase{"VideoIsNotChecked", MediaType::Video, 0, 1, 0, true, true, true, nullptr}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, RefusesUnsupportedModesAndTypesWithoutWritingOrStopping) {
    struct Case {
        int mode;
        uint16_t type;
    };
    _recorder.start(&_storage, 4, true);
    for (const Case& c :
         {Case{Recorder::ModeEvent, MediaType::Video}, Case{Recorder::ModePreEvent, MediaType::Video},
          Case{0, MediaType::Video}, Case{Recorder::ModeContinuous, 2}, Case{Recorder::ModeContinuous, 9}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", type " << c.type);
        const uint64_t counter = _storage.itemIDCounter();
        MediaElement element = frame(c.type, 1);
        EXPECT_FALSE(_recorder.frameArrived(element, c.mode, 1));
        EXPECT_EQ(counter, _storage.itemIDCounter());
        EXPECT_FALSE(_recorder.isStopped());
    }
    MediaElement video = frame(MediaType::Video, 1);
    EXPECT_TRUE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));
}

}  // namespace
}  // namespace vorlan
