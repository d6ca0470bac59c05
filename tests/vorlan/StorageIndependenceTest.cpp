// Two storages in one process: each has its own transaction handler and its own view of the file
// system, so one storage's open, close, commit or broken device never reaches the other. The
// storages record through Recorders and are read back through result sets; every frame carries a
// payload of its own, so that a frame of one storage showing up in the other, or a page that was
// never written, shows as a wrong record.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Exception.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/IStorageListener.h"
#include "vorlan/Recorder.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/playback/ResultSet.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/transaction/AbstractTransactionHandler.h"

namespace vorlan {
namespace {

using testing::FaultInjectingFileSystem;
using testing::ManualClock;
using testing::TemporaryDirectory;
using testing::Transfer;

constexpr uint32_t PageSize = 8192;
constexpr uint32_t Pages = 256;
constexpr uint64_t DeviceSize = 8192 + uint64_t{Pages} * PageSize;
constexpr uint32_t TrailerSize = 28;
const DateTime Start(2026, 5, 1, 9, 0, 0);

// Frame `k` of a recording: its group and sequence name it, and its payload follows from it.
uint32_t dataSizeOf(uint32_t k) {
    return 200 + (k * 131) % 1500;
}
uint8_t payloadByte(uint32_t k, size_t i) {
    return static_cast<uint8_t>(k * 31 + i);
}

std::vector<uint8_t> payloadOf(uint32_t k) {
    std::vector<uint8_t> payload(dataSizeOf(k) + TrailerSize);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = payloadByte(k, i);
    return payload;
}

// Hands frame `k` to the recorder; its verdict.
bool recordFrame(Recorder& recorder, ManualClock& clock, uint32_t k) {
    const std::vector<uint8_t> payload = payloadOf(k);
    MediaElement frame;
    frame.setMediaType(MediaType::Video);
    frame.setKeyGroup(k / 10);
    frame.setSequence(static_cast<uint16_t>(k % 10));
    frame.setMask(BitMask32(1));
    frame.setDateTime(Start.addSeconds(static_cast<int32_t>(k / 5)));
    frame.setWidth(704);
    frame.setHeight(480);
    frame.setData(payload.data());
    frame.setDataSize(dataSizeOf(k));
    frame.setExtraSize(TrailerSize);
    const bool taken = recorder.frameArrived(frame, Recorder::ModeContinuous, 0);
    clock.advance(33);
    return taken;
}

// Makes a fresh, formatted storage of `path` on `storage`.
void formatFresh(FileStorage& storage, const std::string& path, ManualClock& clock) {
    File::create(path, 1);
    storage.setSize(DeviceSize);
    storage.setClock(&clock);
    ASSERT_FALSE(storage.open(path)) << "a fresh file holds no storage";
    FormatParameters parameters;
    parameters.pageSize = PageSize;
    parameters.recorderType = RecorderType::Backup;
    storage.format(parameters);
}

// Records frames 0 .. frames-1 into a fresh storage at `path` and closes it.
void recordFile(const std::string& path, uint32_t frames) {
    ManualClock clock;
    FileStorage storage;
    formatFresh(storage, path, clock);
    Recorder recorder;
    recorder.start(&storage, 0, true);
    for (uint32_t k = 0; k < frames; ++k) ASSERT_TRUE(recordFrame(recorder, clock, k)) << k;
    recorder.stop();
    recorder.reset();
    ASSERT_TRUE(storage.close(true));
}

// What a result set walk over an open storage finds.
struct Walk {
    uint32_t frames = 0;  // timeline records handed out
    uint32_t intact = 0;  // of those: frame k at place k, with frame k's payload
};

Walk walk(Storage& storage) {
    Walk found;
    ResultSet results;
    if (!results.openFirst(storage, false)) return found;
    std::vector<TimelineElement> records;
    PagePosition position;
    int reason = 0;
    while (results.next(1, records, position, reason)) {
    }
    results.close();
    found.frames = static_cast<uint32_t>(records.size());
    for (uint32_t k = 0; k < records.size(); ++k) {
        const TimelineElement& record = records[k];
        if (record.keyGroup() * 10 + record.sequence() != k) continue;
        MediaElement header;
        std::vector<uint8_t> payload;
        if (storage.readMedia(record, header, payload) && payload == payloadOf(k)) ++found.intact;
    }
    return found;
}

// Opens `path` read-only (through the process's file system) and walks it.
Walk walkFile(const std::string& path) {
    FileStorage storage;
    if (!storage.openReadOnly(path)) return Walk{};
    const Walk found = walk(storage);
    storage.close(false);
    return found;
}

class StorageIndependenceTest : public ::testing::Test {
protected:
    TemporaryDirectory _directory;
    std::string _recordingPath = _directory.file("recording.kvf");
    std::string _otherPath = _directory.file("other.kvf");
};

// One thread records through a Recorder while another opens, walks and closes a second storage
// over and over, with writable and read-only opens by turns. Neither disturbs the other's
// handler or pages.
TEST_F(StorageIndependenceTest, RecordingGoesOnWhileAnotherStorageIsOpenedReadAndClosed) {
    constexpr uint32_t RecordedFrames = 400;
    constexpr uint32_t OtherFrames = 60;
    constexpr int MinimumRounds = 5;
    recordFile(_otherPath, OtherFrames);

    std::atomic<bool> recording{true};
    uint32_t taken = 0;
    bool closed = false;
    std::thread recorderThread([&] {
        ManualClock clock;
        FileStorage storage;
        formatFresh(storage, _recordingPath, clock);
        Recorder recorder;
        recorder.start(&storage, 0, true);
        for (uint32_t k = 0; k < RecordedFrames; ++k) {
            if (!recordFrame(recorder, clock, k)) break;
            ++taken;
        }
        recorder.stop();
        recorder.reset();
        closed = storage.close(true);
        recording = false;
    });

    int rounds = 0;
    std::vector<Walk> walks;
    std::vector<bool> closes;
    while (recording || rounds < MinimumRounds) {
        FileStorage other;
        const bool writable = rounds % 2 == 0;
        const bool opened = writable ? other.open(_otherPath) : other.openReadOnly(_otherPath);
        walks.push_back(opened ? walk(other) : Walk{});
        closes.push_back(other.close(writable));
        ++rounds;
    }
    recorderThread.join();

    EXPECT_EQ(RecordedFrames, taken);
    EXPECT_TRUE(closed);
    const Walk recorded = walkFile(_recordingPath);
    EXPECT_EQ(RecordedFrames, recorded.frames);
    EXPECT_EQ(RecordedFrames, recorded.intact);

    ASSERT_GE(rounds, MinimumRounds);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(OtherFrames, walks[round].frames);
        EXPECT_EQ(OtherFrames, walks[round].intact);
        EXPECT_TRUE(closes[round]);
    }
    const Walk other = walkFile(_otherPath);
    EXPECT_EQ(OtherFrames, other.frames);
    EXPECT_EQ(OtherFrames, other.intact);
}

// A storage made over a private fault-injecting view: its writes fail from some point on, while a
// storage beside it (on the process's file system) records every frame. The broken view sees the
// first storage's handles only.
TEST_F(StorageIndependenceTest, AFaultInOneStoragesFileSystemFailsOnlyThatStorage) {
    constexpr uint32_t Frames = 200;
    FaultInjectingFileSystem broken{FaultInjectingFileSystem::Private{}};
    ASSERT_NE(&IFileSystem::current(), &broken) << "the view is not the process's";

    ManualClock brokenClock;
    ManualClock healthyClock;
    FileStorage failing(broken);
    FileStorage healthy;
    formatFresh(failing, _recordingPath, brokenClock);
    formatFresh(healthy, _otherPath, healthyClock);
    EXPECT_EQ(&broken, &failing.fileSystem());
    const std::set<int> failingHandles = {failing.readHandle(), failing.writeHandle()};
    const std::set<int> healthyHandles = {healthy.readHandle(), healthy.writeHandle()};

    Recorder failingRecorder;
    Recorder healthyRecorder;
    failingRecorder.start(&failing, 0, true);
    healthyRecorder.start(&healthy, 0, true);
    testing::Fault everyWrite;
    everyWrite.count = -1;
    everyWrite.error = EIO;
    broken.inject(everyWrite);

    uint32_t healthyTaken = 0;
    uint32_t failingTaken = 0;
    std::optional<uint32_t> failedAt;
    for (uint32_t k = 0; k < Frames; ++k) {
        if (recordFrame(healthyRecorder, healthyClock, k)) ++healthyTaken;
        if (failedAt) continue;
        try {
            if (recordFrame(failingRecorder, brokenClock, k)) ++failingTaken;
        } catch (const Exception&) {
            failedAt = k;
        }
    }
    healthyRecorder.stop();
    healthyRecorder.reset();
    failingRecorder.reset();

    EXPECT_EQ(Frames, healthyTaken);
    ASSERT_TRUE(failedAt.has_value()) << "the broken storage had to write a page";
    EXPECT_LT(failingTaken, Frames);
    const std::vector<Transfer> writes = broken.writes();
    EXPECT_FALSE(writes.empty());
    for (const Transfer& transfer : broken.transfers()) {
        EXPECT_EQ(1u, failingHandles.count(transfer.handle)) << transfer;
        EXPECT_EQ(0u, healthyHandles.count(transfer.handle)) << transfer;
    }
    for (const testing::OpenCall& call : broken.opens()) EXPECT_EQ(_recordingPath, call.path);

    EXPECT_TRUE(healthy.close(true));
    failing.close(false);
    const Walk recorded = walkFile(_otherPath);
    EXPECT_EQ(Frames, recorded.frames);
    EXPECT_EQ(Frames, recorded.intact);
}

// Calls `hook` once, from inside the first write of a whole super block after it is armed: for a
// recording storage that is the track list update in the middle of a page flush transaction.
// Runs a hook once, the first time a page write starts inside a transaction's commit (on the
// storage's own thread: the device may see the write later, from the storage's write queue).
class CommitHook : public IStorageListener {
public:
    explicit CommitHook(AbstractTransactionHandler& handler) : _handler(handler) {}

    void usage(Storage&, uint32_t, uint32_t) override {}
    void formatStarted(Storage&) override {}
    void formatEnded(Storage&) override {}
    void recordingSectionChanged(Storage&, uint32_t) override {}
    void pageFlushStarted(Storage&, Page*, bool) override {
        if (_hook && !_handler.logs().empty()) {
            auto hook = std::move(_hook);
            _hook = nullptr;
            hook();
        }
    }

    void arm(std::function<void()> hook) { _hook = std::move(hook); }

private:
    AbstractTransactionHandler& _handler;
    std::function<void()> _hook;
};

// Storage A is inside a commit when storage B is opened, written to and closed on another thread.
// A's handler keeps A's records through it, the transaction completes, and both storages hold
// every frame they took.
TEST_F(StorageIndependenceTest, AnotherStoragesOpenAndCloseLeaveACommitInProgressAlone) {
    constexpr uint32_t RecordedFrames = 120;
    constexpr uint32_t OtherFrames = 60;
    constexpr uint32_t OtherAddedFrames = 30;
    recordFile(_otherPath, OtherFrames);

    ManualClock clock;
    FileStorage storage;
    formatFresh(storage, _recordingPath, clock);
    auto& handler = dynamic_cast<AbstractTransactionHandler&>(storage.transactionHandler());
    CommitHook hook(handler);
    storage.addListener(&hook);

    bool hooked = false;
    size_t recordsBefore = 0;
    size_t recordsAfter = 0;
    Storage* handlerStorageAfter = nullptr;
    Walk otherWalk;
    uint32_t otherTaken = 0;
    bool otherClosed = false;
    hook.arm([&] {
        hooked = true;
        recordsBefore = handler.logs().size();
        std::thread([&] {
            ManualClock otherClock;
            FileStorage other;
            other.setClock(&otherClock);
            if (!other.open(_otherPath)) return;
            otherWalk = walk(other);
            Recorder recorder;
            recorder.start(&other, 0, true);
            for (uint32_t k = OtherFrames; k < OtherFrames + OtherAddedFrames; ++k) {
                if (recordFrame(recorder, otherClock, k)) ++otherTaken;
            }
            recorder.stop();
            recorder.reset();
            otherClosed = other.close(true);
        }).join();
        recordsAfter = handler.logs().size();
        handlerStorageAfter = handler.storage();
    });

    Recorder recorder;
    recorder.start(&storage, 0, true);
    uint32_t taken = 0;
    for (uint32_t k = 0; k < RecordedFrames; ++k) {
        if (recordFrame(recorder, clock, k)) ++taken;
    }
    recorder.stop();
    recorder.reset();
    EXPECT_TRUE(storage.close(true));

    ASSERT_TRUE(hooked) << "a page flush ran inside a commit";
    EXPECT_EQ(3u, recordsBefore) << "the page flush transaction was being committed";
    EXPECT_EQ(recordsBefore, recordsAfter) << "the other storage left the records alone";
    EXPECT_EQ(&storage, handlerStorageAfter);
    EXPECT_EQ(OtherFrames, otherWalk.frames);
    EXPECT_EQ(OtherAddedFrames, otherTaken);
    EXPECT_TRUE(otherClosed);

    EXPECT_EQ(RecordedFrames, taken);
    const Walk recorded = walkFile(_recordingPath);
    EXPECT_EQ(RecordedFrames, recorded.frames);
    EXPECT_EQ(RecordedFrames, recorded.intact);
    const Walk other = walkFile(_otherPath);
    EXPECT_EQ(OtherFrames + OtherAddedFrames, other.frames);
    EXPECT_EQ(OtherFrames + OtherAddedFrames, other.intact);
}

}  // namespace
}  // namespace vorlan
