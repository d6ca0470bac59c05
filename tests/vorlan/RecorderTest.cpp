// The recorder on a small file storage: the room check and the stopped state, the rule that
// audio and data follow recent video of their channel, the modes it refuses and the reset by a
// new format. Time is driven by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "foundation/VorlanError.h"
#include "foundation/VorlanException.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/TextInElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;
using testing::FaultInjectingFileSystem;
using testing::ManualClock;

constexpr uint32_t kPageSize = 16384;

// A file storage that, once `hasTracks` is set, notes the recorder's pre-event and event calls
// instead of acting on them, so that tests see exactly what the recorder decided; pre-event
// records then go to the media track, which has their layout. Until then the real tracks act.
class StorageWithEventTracks : public FileStorage {
public:
    void writePreEvent(PagePosition& out, MediaElement& record) override {
        if (!hasTracks) return FileStorage::writePreEvent(out, record);
        writeMedia(out, record);
        preEvents.push_back(record.mediaID());
    }
    void keepPreEvent(const MediaElement& record, const PagePosition& at) override {
        if (!hasTracks) return FileStorage::keepPreEvent(record, at);
        if (failKeep) THROW_VORLAN(VorlanError::WriteError);
        kept.push_back(record.mediaID());
    }
    void dropPreEvent(const MediaElement& record, const PagePosition& at) override {
        if (!hasTracks) return FileStorage::dropPreEvent(record, at);
        dropped.push_back(record.mediaID());
    }
    void writeEvent(EventElement& record, bool flush) override {
        if (!hasTracks) return FileStorage::writeEvent(record, flush);
        events.push_back(record);
    }

    bool hasTracks = false;
    bool failKeep = false;
    std::vector<uint64_t> preEvents, kept, dropped;
    std::vector<EventElement> events;
};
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
    StorageWithEventTracks _storage;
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
    _storage.awaitWrites();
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
    // Writes still queued when the failure was raised are over (failed or dropped) once waited for.
    EXPECT_ANY_THROW(_storage.awaitWrites());
    _fileSystem.clearFaults();
    _fileSystem.clearTransfers();
    const uint64_t counter = _storage.itemIDCounter();

    MediaElement later = frame(MediaType::Video, 1, 100);
    EXPECT_FALSE(_recorder.frameArrived(later, Recorder::ModeContinuous, 0));

    EXPECT_TRUE(_fileSystem.writes().empty());
    EXPECT_EQ(counter, _storage.itemIDCounter());
}

TEST_F(RecorderSmallStorageTest, FramesThatWillBeIgnoredNeedNoRoomAndStopNothing) {
    _recorder.start(&_storage, 0, true);
    for (int k = 0; k < 1000; ++k) {
        MediaElement video = frame(MediaType::Video, 1, 10000);
        if (!_storage.hasSpaceFor(video)) break;
        ASSERT_TRUE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));
        _clock.advance(33);
    }
    _clock.advance(2000);  // audio and data now come too long after their channel's video
    _storage.awaitWrites();
    _fileSystem.clearTransfers();
    const uint64_t counter = _storage.itemIDCounter();

    MediaElement audio = frame(MediaType::Audio, 1, 10000);
    ASSERT_FALSE(_storage.hasSpaceFor(audio));
    EXPECT_TRUE(_recorder.frameArrived(audio, Recorder::ModeContinuous, 0)) << "taken, and ignored";
    MediaElement held = frame(MediaType::Video, 1, 10000);
    EXPECT_TRUE(_recorder.frameArrived(held, Recorder::ModePreEvent, 0)) << "no pre-event window";
    EXPECT_FALSE(_recorder.isStopped());
    EXPECT_TRUE(_fileSystem.writes().empty());
    EXPECT_EQ(counter, _storage.itemIDCounter());

    // A frame that would be recorded is refused as before.
    MediaElement video = frame(MediaType::Video, 1, 10000);
    EXPECT_FALSE(_recorder.frameArrived(video, Recorder::ModeContinuous, 0));
    EXPECT_TRUE(_recorder.isStopped());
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
    _storage.hasTracks = true;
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
    EXPECT_EQ(c.written ? 1u : 0u, timelineIDs().size() - (c.videoMask != 0 ? 1 : 0))
        << "written means indexed";
    EXPECT_EQ(c.written ? counter : kCallerID, later.mediaID());
    if (c.traced != nullptr) {
        const std::vector<std::string> lines = trace.lines();
        EXPECT_EQ(1, std::count_if(
                         lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(c.traced) != std::string::npos; }))
            << c.traced << ", once";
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
        GapCase{"DataAfterVideo", MediaType::Data, 1, 1, 1999, true, true, true, nullptr},
        GapCase{"TextInIsNotChecked", MediaType::TextIn, 0, 1, 0, true, true, true, nullptr},
        GapCase{"VideoIsNotChecked", MediaType::Video, 0, 1, 0, true, true, true, nullptr}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, RefusesUnknownModesAndTypesWithoutWritingOrStopping) {
    struct Case {
        int mode;
        uint16_t type;
    };
    _recorder.start(&_storage, 4, true);
    for (const Case& c : {Case{0, MediaType::Video}, Case{3, MediaType::Video},
                          Case{Recorder::ModeContinuous, 2}, Case{Recorder::ModeContinuous, 9}}) {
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

TEST_F(RecorderTest, TheOtherModesWithoutPendingEventsRecordLikeTheContinuousOne) {
    _recorder.start(&_storage, 4, true);
    // The event mode with nothing pending records like the continuous one.
    MediaElement event = frame(MediaType::Video, 1);
    ASSERT_TRUE(_recorder.frameArrived(event, Recorder::ModeEvent, 1));
    // The pre-event mode without a window ignores the frame.
    const uint64_t counter = _storage.itemIDCounter();
    MediaElement ignored = frame(MediaType::Video, 1);
    EXPECT_TRUE(_recorder.frameArrived(ignored, Recorder::ModePreEvent, 1));
    EXPECT_EQ(counter, _storage.itemIDCounter());
    EXPECT_EQ(std::vector<uint64_t>{event.mediaID()}, timelineIDs());

    // Text-in has a track of its own: written and indexed.
    MediaElement text = frame(MediaType::TextIn, 1);
    ASSERT_TRUE(_recorder.frameArrived(text, Recorder::ModeContinuous, 0));
    EXPECT_EQ(counter, text.mediaID());
    EXPECT_EQ((std::vector<uint64_t>{event.mediaID(), text.mediaID()}), timelineIDs());

    // With a window the frame is held in the pre-event track, not indexed.
    _recorder.setPreEventWindow(5);
    MediaElement held = frame(MediaType::Video, 1);
    ASSERT_TRUE(_recorder.frameArrived(held, Recorder::ModePreEvent, 1));
    EXPECT_EQ(counter + 1, held.mediaID());
    EXPECT_EQ(1u, _recorder.queuedFrames());
    EXPECT_FALSE(_storage.preEventTrack().isEmpty());
    EXPECT_EQ((std::vector<uint64_t>{event.mediaID(), text.mediaID()}), timelineIDs());
}

TEST_F(RecorderTest, AnEventArmedByAnEventModeFrameReachesTheEventTrack) {
    _recorder.start(&_storage, 4, true);
    EventElement pending;
    pending.setEventType(EventElement::Motion);
    pending.setEventID(7);
    pending.setMask(BitMask32(1));
    _recorder.addPendingEvent(pending, 1);
    MediaElement video = frame(MediaType::Video, 1);
    ASSERT_TRUE(_recorder.frameArrived(video, Recorder::ModeEvent, 1));
    EXPECT_EQ(0u, _recorder.pendingEventCount());

    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    TrackIterator events(_storage, PageType::Event);
    EventElement written;
    ASSERT_TRUE(events.first());
    ASSERT_TRUE(events.read(written));
    EXPECT_EQ(video.mediaID(), written.mediaID()) << "the event names the frame that armed it";
    EXPECT_EQ(7, written.eventID());
    EXPECT_EQ(EventElement::Motion, written.eventType());
    EXPECT_FALSE(written.timelinePos().isNull());
    EXPECT_FALSE(events.next()) << "one event";
}

// The pre-event queue and pending events, on the stand-in tracks.
class RecorderEventTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        _storage.hasTracks = true;
        _recorder.start(&_storage, 4, true);
        _recorder.setPreEventWindow(2);
    }

    // A video frame in `mode` at the clock's now; returns its item ID.
    uint64_t video(int mode, unsigned key = 0, uint32_t mask = 1) {
        MediaElement element = frame(MediaType::Video, mask);
        EXPECT_TRUE(_recorder.frameArrived(element, mode, key));
        return element.mediaID();
    }

    static EventElement event(uint8_t id, uint32_t mask) {
        EventElement element;
        element.setEventID(id);
        element.setMask(BitMask32(mask));
        return element;
    }
};

TEST_F(RecorderEventTest, AnArmedEventKeepsThePreEventFramesOfItsWindowAndTheRestAreDropped) {
    const uint64_t a = video(Recorder::ModePreEvent);  // t = 0
    _clock.advance(1000);
    const uint64_t b = video(Recorder::ModePreEvent);  // t = 1 s
    EXPECT_EQ(2u, _recorder.queuedFrames());
    EXPECT_TRUE(timelineIDs().empty()) << "pre-event frames wait to be claimed";
    _clock.advance(4000);
    const uint64_t c = video(Recorder::ModePreEvent);  // t = 5 s: a and b left the window
    EXPECT_EQ((std::vector<uint64_t>{a, b}), _storage.dropped);
    EXPECT_EQ(1u, _recorder.queuedFrames());

    _recorder.addPendingEvent(event(7, 1), 1);
    _clock.advance(1000);
    CapturingTraceSink trace;
    const uint64_t d = video(Recorder::ModeEvent, 1);  // t = 6 s arms the event, which claims c
    EXPECT_TRUE(trace.contains("Recoder::eventFrameArrived() ID = 7"));
    EXPECT_TRUE(trace.contains("Recoder::writePendingEvents() ID = 7"));
    EXPECT_EQ(std::vector<uint64_t>{c}, _storage.kept);
    EXPECT_EQ((std::vector<uint64_t>{a, b, c}), _storage.preEvents);
    EXPECT_EQ((std::vector<uint64_t>{c, d}), timelineIDs()) << "in arrival order";
    ASSERT_EQ(1u, _storage.events.size());
    EXPECT_EQ(d, _storage.events[0].mediaID()) << "the event names the frame that completed it";
    EXPECT_FALSE(_storage.events[0].timelinePos().isNull());
    EXPECT_EQ(0u, _recorder.pendingEventCount());
    EXPECT_EQ(0u, _recorder.queuedFrames());
}

TEST_F(RecorderEventTest, FramesBehindPreEventFramesWaitSoThatTheTimelineKeepsArrivalOrder) {
    const uint64_t held = video(Recorder::ModePreEvent);
    _clock.advance(500);
    const uint64_t continuous = video(Recorder::ModeContinuous);
    EXPECT_EQ(2u, _recorder.queuedFrames());
    EXPECT_TRUE(timelineIDs().empty());
    // Three seconds on, the pre-event frame has left the window: it is dropped and the
    // continuous frames behind it reach the timeline in their order.
    _clock.advance(3000);
    const uint64_t later = video(Recorder::ModeContinuous);
    EXPECT_EQ(std::vector<uint64_t>{held}, _storage.dropped);
    EXPECT_EQ((std::vector<uint64_t>{continuous, later}), timelineIDs());
    EXPECT_EQ(0u, _recorder.queuedFrames());
}

TEST_F(RecorderEventTest, AFullQueueDropsItsOldestPreEventFrame) {
    CapturingTraceSink trace;
    std::vector<uint64_t> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(video(Recorder::ModePreEvent));
        _clock.advance(100);
    }
    EXPECT_TRUE(trace.contains("PRE-EVENT QUEUE IS FULL! NEED TO INCREASE QUEUE SIZE"));
    EXPECT_EQ(std::vector<uint64_t>{ids[0]}, _storage.dropped);
    EXPECT_EQ(4u, _recorder.queuedFrames());
}

TEST_F(RecorderEventTest, StopWritesOutTheQueueAndDropsWhatNoEventClaimed) {
    const uint64_t held = video(Recorder::ModePreEvent);
    const uint64_t waiting = video(Recorder::ModeContinuous);
    _recorder.stop();
    EXPECT_EQ(std::vector<uint64_t>{held}, _storage.dropped);
    EXPECT_EQ(std::vector<uint64_t>{waiting}, timelineIDs());
    EXPECT_EQ(0u, _recorder.queuedFrames());
}

TEST_F(RecorderEventTest, EventsArmUpToTheFramesKeyOnTheirChannelsOnly) {
    _recorder.addPendingEvent(event(1, 1), 1);
    _recorder.addPendingEvent(event(2, 2), 1);  // another channel
    _recorder.addPendingEvent(event(3, 1), 5);  // a later key
    CapturingTraceSink trace;
    const uint64_t frameID = video(Recorder::ModeEvent, 2, 1);
    EXPECT_TRUE(trace.contains("eventFrameArrived() ID = 1"));
    EXPECT_FALSE(trace.contains("eventFrameArrived() ID = 2"));
    EXPECT_FALSE(trace.contains("eventFrameArrived() ID = 3"));
    ASSERT_EQ(1u, _storage.events.size());
    EXPECT_EQ(1, _storage.events[0].eventID());
    EXPECT_EQ(frameID, _storage.events[0].mediaID());
    EXPECT_EQ(2u, _recorder.pendingEventCount());

    // A continuous frame neither arms nor completes anything.
    video(Recorder::ModeContinuous, 9, 3);
    EXPECT_EQ(1u, _storage.events.size());
    video(Recorder::ModeEvent, 9, 3);
    EXPECT_EQ(3u, _storage.events.size());
    EXPECT_EQ(0u, _recorder.pendingEventCount());
}

TEST_F(RecorderEventTest, AudioFollowingPreEventVideoIsHeldLikeIt) {
    video(Recorder::ModePreEvent);
    MediaElement audio = frame(MediaType::Audio, 1);
    ASSERT_TRUE(_recorder.frameArrived(audio, Recorder::ModeContinuous, 0));
    EXPECT_EQ(2u, _storage.preEvents.size()) << "taken in the pre-event mode";
    EXPECT_EQ(2u, _recorder.queuedFrames());
}

TEST_F(RecorderEventTest, ANewFormatEmptiesTheQueueWithoutWriting) {
    video(Recorder::ModePreEvent);
    video(Recorder::ModeContinuous);
    ASSERT_EQ(2u, _recorder.queuedFrames());
    format();
    EXPECT_EQ(0u, _recorder.queuedFrames());
    // Had the queue survived, this frame would drain it: a drop and a second timeline record.
    const uint64_t next = video(Recorder::ModeContinuous);
    EXPECT_TRUE(_storage.dropped.empty());
    EXPECT_EQ(std::vector<uint64_t>{next}, timelineIDs());
}

TEST_F(RecorderEventTest, AStorageFailureWhileDrainingNeverIndexesAFrameTwice) {
    const uint64_t held = video(Recorder::ModePreEvent);
    _recorder.addPendingEvent(event(4, 1), 0);
    _storage.failKeep = true;
    MediaElement trigger = frame(MediaType::Video, 1);
    EXPECT_THROW(_recorder.frameArrived(trigger, Recorder::ModeEvent, 0), VorlanException);
    EXPECT_EQ(1u, _recorder.pendingEventCount()) << "the lock was released and the event is still pending";
    _storage.failKeep = false;
    const uint64_t next = video(Recorder::ModeContinuous);
    EXPECT_EQ((std::vector<uint64_t>{held, next}), timelineIDs());
}

TEST_F(RecorderEventTest, TextInAndDataHeldInThePreEventModeNeverReachThePreEventTrack) {
    MediaElement text = frame(MediaType::TextIn, 1);
    ASSERT_TRUE(_recorder.frameArrived(text, Recorder::ModePreEvent, 0));
    video(Recorder::ModePreEvent);
    MediaElement data = frame(MediaType::Data, 1);
    ASSERT_TRUE(_recorder.frameArrived(data, Recorder::ModePreEvent, 0));  // follows pre-event video
    EXPECT_EQ(3u, _recorder.queuedFrames());
    EXPECT_FALSE(_storage.textInTrack().isEmpty()) << "held text-in is written to its own track";
    EXPECT_FALSE(_storage.dataTrack().isEmpty()) << "held data is written to its own track";
    _clock.advance(5000);
    video(Recorder::ModeContinuous);
    EXPECT_EQ(1u, _storage.dropped.size()) << "only the video frame was in the pre-event track";
    EXPECT_EQ(0u, _recorder.queuedFrames());
}

}  // namespace
}  // namespace vorlan
