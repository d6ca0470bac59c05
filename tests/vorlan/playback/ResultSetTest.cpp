// The playback result set on storages recorded through the Recorder: groups handed out from their
// key frame forward and backward, broken groups, jumps into a section, pages passed over by
// their item mask, and playback beside a recorder that is still writing.
#include "vorlan/playback/ResultSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ManualClock.h"
#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/tracks/RecordingSection.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

using testing::ManualClock;
using testing::RecordedStorage;
using testing::TemporaryDirectory;

// Clock origin and time of frame 0. Frame k carries Start + k seconds, which the jump tests turn
// into intervals.
const DateTime Start(2026, 3, 1, 8, 0, 0);
// Where the key group field lies in a timeline record.
constexpr uint32_t KeyGroupField = 4;

// One frame to record: channel mask, key group, and position in the group. Sequence 0 is the frame
// that opens a group.
struct PlannedFrame {
    uint32_t mask;
    uint32_t group;
    uint16_t sequence;
};

// Groups of `length` frames of channel `mask`, numbered from `firstGroup`.
std::vector<PlannedFrame> groups(uint32_t mask, uint32_t firstGroup, uint32_t count, uint16_t length) {
    // Frames come group by group, sequences 0 to length − 1. groups(1, 0, 3, 10) yields
    // (0,0)…(2,9), 30 frames; a count of 0 yields none.
    std::vector<PlannedFrame> frames;
    for (uint32_t g = 0; g < count; ++g) {
        for (uint16_t s = 0; s < length; ++s) frames.push_back({mask, firstGroup + g, s});
    }
    return frames;
}

// The left operand is taken by value, so the result is a copy with b appended.
std::vector<PlannedFrame> operator+(std::vector<PlannedFrame> a, const std::vector<PlannedFrame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A storage of small pages on a file, formatted and recorded into through a Recorder.
class Recording {
public:
    // The order matters: size and clock are set before open, and open must fail on the unformatted
    // file. Format then applies small pages, and the recorder starts only on the formatted
    // storage.
    explicit Recording(const std::string& path) : _path(path) {
        File::create(path, 1);
        _storage.setSize(RecordedStorage::DeviceSize);
        _storage.setClock(&_clock);
        EXPECT_FALSE(_storage.open(path));
        FormatParameters parameters;
        parameters.pageSize = RecordedStorage::PageSize;
        parameters.recorderType = RecorderType::Backup;
        _storage.format(parameters);
        _recorder.start(&_storage, 0, true);
    }
    ~Recording() { close(); }

    // Frame k is recorded at second `k` of the recording, one per second.
    void record(const std::vector<PlannedFrame>& frames) {
        // Every frame carries the same 300-byte payload; only mask, group, sequence and time
        // differ. The manual clock advances by 1000 after each frame.
        std::vector<uint8_t> payload(300, 0x42);
        for (const PlannedFrame& planned : frames) {
            MediaElement frame;
            frame.setMediaType(MediaType::Video);
            frame.setMask(BitMask32(planned.mask));
            frame.setKeyGroup(planned.group);
            frame.setSequence(planned.sequence);
            frame.setDateTime(Start.addSeconds(static_cast<int32_t>(_recorded)));
            frame.setDataSize(static_cast<uint32_t>(payload.size()));
            frame.setData(payload.data());
            // A refused frame ends this call through ASSERT, and the frames after it are not
            // recorded.
            ASSERT_TRUE(_recorder.frameArrived(frame, Recorder::ModeContinuous, 0)) << "frame " << _recorded;
            ++_recorded;
            _clock.advance(1000);
        }
    }

    // The isOpen guard makes a second close, such as the destructor after an explicit close, do
    // nothing. The recorder is stopped and reset before the storage closes.
    void close() {
        if (!_storage.isOpen()) return;
        _recorder.stop();
        _recorder.reset();
        EXPECT_TRUE(_storage.close(true));
    }

    FileStorage& storage() { return _storage; }
    uint32_t recorded() const { return _recorded; }

private:
    std::string _path;
    ManualClock _clock{Start};
    FileStorage _storage;
    Recorder _recorder;
    uint32_t _recorded = 0;
};

// The recorded storage opened again for reading only.
class ReadBack {
public:
    // The destructor releases the result set before closing the storage it was made from.
    explicit ReadBack(const std::string& path) {
        _storage.setSize(RecordedStorage::DeviceSize);
        EXPECT_TRUE(_storage.openReadOnly(path));
        results = _storage.newResultSet();
    }
    ~ReadBack() {
        results.reset();
        _storage.close(false);
    }
    FileStorage& storage() { return _storage; }

    // Where the timeline record of (mask, group, sequence) lies.
    PagePosition find(uint32_t mask, uint32_t group, uint16_t sequence) {
        TrackIterator timeline(_storage, PageType::Timeline);
        TimelineElement record;
        for (bool more = timeline.first(); more; more = timeline.next()) {
            if (timeline.read(record) && record.mask().value() == mask && record.keyGroup() == group &&
                record.sequence() == sequence) {
                return timeline.position();
            }
        }
        ADD_FAILURE() << "no record " << mask << "/" << group << "/" << sequence;
        return PagePosition();
    }

    std::unique_ptr<ResultSet> results;

private:
    FileStorage _storage;
};

// Breaks a group: the record at `at` claims to belong to another key group.
void breakRecord(const std::string& path, const PagePosition& at) {
    RecordedStorage::patchUInt32(
        path, RecordedStorage::pageOffset(at.pageNumber()) + at.offset() + KeyGroupField, 0xDEAD);
}

// (group, sequence) of each record.
std::vector<std::pair<uint32_t, uint16_t>> frames(const std::vector<TimelineElement>& records) {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (const TimelineElement& record : records) out.emplace_back(record.keyGroup(), record.sequence());
    return out;
}

using Frames = std::vector<std::pair<uint32_t, uint16_t>>;

class ResultSetTest : public ::testing::Test {
protected:
    std::string path() const { return _directory.file("recording.kvf"); }
    TemporaryDirectory _directory;
};

// A formatted but unrecorded storage has no timeline, so both opens fail. next on the unopened set
// returns false with ReasonEnd and appends nothing.
TEST_F(ResultSetTest, AStorageWithoutTimelineCannotBeOpened) {
    Recording recording(path());
    ResultSet results;
    EXPECT_FALSE(results.openFirst(recording.storage(), false));
    EXPECT_FALSE(results.openLast(recording.storage(), false));
    std::vector<TimelineElement> out;
    PagePosition position;
    int reason = 0;
    EXPECT_FALSE(results.next(0, out, position, reason));
    EXPECT_EQ(ResultSet::ReasonEnd, reason);
    EXPECT_TRUE(out.empty());
}

// Recording is scoped so that it closes before the read-only reopen.
TEST_F(ResultSetTest, ForwardWalkHandsOutEveryRecordOnceInOrder) {
    {
        Recording recording(path());
        recording.record(groups(1, 0, 3, 10));
    }
    ReadBack storage(path());
    ASSERT_TRUE(storage.results->openFirst(storage.storage(), false));
    std::vector<TimelineElement> out;
    PagePosition position;
    int reason = 0;
    // next appends to out, so after the loop out holds every record in order. Record k is group k
    // / 10, sequence k % 10.
    while (storage.results->next(1, out, position, reason)) {
    }
    EXPECT_EQ(ResultSet::ReasonEnd, reason);
    ASSERT_EQ(30u, out.size()) << "the first record is handed out too";
    for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(k / 10, out[k].keyGroup());
        EXPECT_EQ(k % 10, out[k].sequence());
    }
}

// Two channels interleaved: stepping over channel 1 with element steps for channel 2 leaves
// channel 1's key frames undelivered.
TEST_F(ResultSetTest, NextOntoAFrameWhoseKeyWasNotDeliveredBringsItsGroupFirst) {
    {
        Recording recording(path());
        std::vector<PlannedFrame> interleaved;
        for (uint16_t s = 0; s < 10; ++s) {
            interleaved.push_back({1, 7, s});
            interleaved.push_back({2, 70, s});
        }
        recording.record(interleaved);
    }
    ReadBack storage(path());
    ResultSet& results = *storage.results;
    ASSERT_TRUE(results.openFirst(storage.storage(), false));
    TimelineElement record;
    PagePosition position;
    int reason = 0;
    // Up to channel 1's sequence 2.
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(results.nextElement(2, record, position, reason));
    ASSERT_EQ(1u, record.mask().value());
    ASSERT_EQ(2, record.sequence());

    std::vector<TimelineElement> out;
    // The next channel 1 record is sequence 3. Its key frame was never delivered, so sequences 0
    // to 2 come first and position points at sequence 3.
    ASSERT_TRUE(results.next(1, out, position, reason));
    EXPECT_EQ((Frames{{7, 0}, {7, 1}, {7, 2}, {7, 3}}), frames(out));
    EXPECT_EQ(storage.find(1, 7, 3), position);

    out.clear();
    ASSERT_TRUE(results.next(1, out, position, reason));
    EXPECT_EQ((Frames{{7, 4}}), frames(out)) << "channel 2's record between is not channel 1's";
}

// Group 0 has ten frames and group 1 four. Opened at the end, whole-group mode delivers group 1
// from its key frame each time. Key-frames-only mode delivers the key frame once, in front of the
// first record handed out, and then single records.
TEST_F(ResultSetTest, PreviousBringsTheGroupOrOnlyItsKeyFrame) {
    struct Case {
        bool keyFramesOnly;
        Frames first;   // the storage's last record: sequence 3 of group 1
        Frames second;  // sequence 2
    };
    const Case cases[] = {
        {false, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, {{1, 0}, {1, 1}, {1, 2}}},
        {true, {{1, 0}, {1, 3}}, {{1, 2}}},
    };
    {
        Recording recording(path());
        recording.record(groups(1, 0, 1, 10) + groups(1, 1, 1, 4));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyFramesOnly ? "key frames only" : "whole groups");
        ReadBack storage(path());
        ASSERT_TRUE(storage.results->openLast(storage.storage(), c.keyFramesOnly));
        std::vector<TimelineElement> out;
        PagePosition position;
        int reason = 0;
        ASSERT_TRUE(storage.results->previous(1, out, reason, position));
        EXPECT_EQ(c.first, frames(out));
        out.clear();
        ASSERT_TRUE(storage.results->previous(1, out, reason, position));
        EXPECT_EQ(c.second, frames(out));
    }
}

// Group 1's sequence 2 is damaged. Backward, the ten records of group 2 come back one by one, and
// then group 1's sequence 9 fails with ReasonBroken because its key frame lies beyond the damage.
TEST_F(ResultSetTest, ABrokenGroupStopsPreviousAndIsPassedOverByNext) {
    {
        // A channel 2 frame first, so that element steps for channel 2 do not pass the page over.
        Recording recording(path());
        recording.record(groups(2, 99, 1, 1) + groups(1, 0, 3, 10));
    }
    {
        ReadBack storage(path());
        const PagePosition damaged = storage.find(1, 1, 2);
        storage.results.reset();
        breakRecord(path(), damaged);
    }
    ReadBack storage(path());
    ResultSet& results = *storage.results;

    // Backward: group 2 is whole; sequence 9 of group 1 cannot reach its key frame.
    ASSERT_TRUE(results.openLast(storage.storage(), true));
    std::vector<TimelineElement> out;
    PagePosition position;
    int reason = 0;
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(results.previous(1, out, reason, position));
    // out is cleared first, so an empty out proves the failed call appended nothing.
    out.clear();
    EXPECT_FALSE(results.previous(1, out, reason, position));
    EXPECT_EQ(ResultSet::ReasonBroken, reason);
    EXPECT_TRUE(out.empty());

    // Forward, arriving at sequence 3 of group 1 without its key frame: the next key frame.
    ASSERT_TRUE(results.openFirst(storage.storage(), false));
    TimelineElement record;
    // Record 0 is the channel 2 frame and records 1 to 10 are group 0, so the 14th step ends on
    // group 1's sequence 2.
    for (int k = 0; k < 14; ++k) ASSERT_TRUE(results.nextElement(2, record, position, reason));
    ASSERT_EQ(0xDEADu, record.keyGroup()) << "the damaged sequence 2 of group 1";
    ASSERT_EQ(2, record.sequence());
    // Group 1 cannot be completed, so next skips to group 2's key frame.
    ASSERT_TRUE(results.next(1, out, position, reason));
    EXPECT_EQ((Frames{{2, 0}}), frames(out));
}

// The damage persists in the file, so the cases are ordered with the broken ones last, and the
// patch is applied only once. The inner damaged position shadows the flag.
TEST_F(ResultSetTest, JumpToDeliversTheGroupOrTheNextWholeKeyFrame) {
    // One frame a second: frame k at Start + k. Group 0 is frames 0-9, group 1 frames 10-19.
    struct Case {
        const char* name;
        bool broken;  // group 0's sequence 1 damaged
        int from;
        int to;
        std::optional<Frames> expected;
    };
    const Case cases[] = {
        {"whole group", false, 3, 30, Frames{{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {"broken group: next key frame", true, 3, 30, Frames{{1, 0}}},
        {"broken group, interval ends before the next key frame", true, 3, 9, std::nullopt},
    };
    {
        Recording recording(path());
        recording.record(groups(1, 0, 3, 10));
    }
    bool damaged = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.broken && !damaged) {
            damaged = true;
            ReadBack storage(path());
            const PagePosition damaged = storage.find(1, 0, 1);
            storage.results.reset();
            breakRecord(path(), damaged);
        }
        ReadBack storage(path());
        ASSERT_TRUE(storage.results->openFirst(storage.storage(), false));
        const std::vector<RecordingDataSection> sections = storage.storage().recordingSections();
        ASSERT_EQ(1u, sections.size());
        std::vector<TimelineElement> out;
        PagePosition position;
        // From second 3: the undamaged group 0 comes back from its key frame to frame 3. With
        // sequence 1 damaged, the next whole key frame is frame 10, group 1. An interval ending at
        // 9 holds no such frame, so nothing is found.
        const Interval interval(Start.addSeconds(c.from), Start.addSeconds(c.to));
        const bool found = storage.results->jumpTo(sections.front().sectionID, 1, interval, out, position);
        ASSERT_EQ(c.expected.has_value(), found);
        if (found) {
            EXPECT_EQ(*c.expected, frames(out));
        }
    }
}

// With an end at second 12, the last frame is frame 12, group 1 sequence 2, delivered with its
// group from sequence 0. An open end takes frame 29 and all of group 2.
TEST_F(ResultSetTest, JumpToEndDeliversTheLastFrameOfTheIntervalWithItsGroup) {
    {
        Recording recording(path());
        recording.record(groups(1, 0, 3, 10));
    }
    ReadBack storage(path());
    ASSERT_TRUE(storage.results->openFirst(storage.storage(), false));
    const uint32_t section = storage.storage().recordingSections().front().sectionID;
    struct Case {
        int to;  // seconds; -1: open
        Frames expected;
    };
    const Case cases[] = {
        {12, {{1, 0}, {1, 1}, {1, 2}}},
        {-1, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}, {2, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::vector<TimelineElement> out;
        PagePosition position;
        const Interval interval(Start, c.to < 0 ? DateTime::Unset : Start.addSeconds(c.to));
        ASSERT_TRUE(storage.results->jumpToEnd(section, 1, interval, out, position));
        EXPECT_EQ(c.expected, frames(out));
    }
}

// Channel 1, then a long run of channel 2 that fills a timeline page of its own, then channel 1.
TEST_F(ResultSetTest, APageWithoutTheWantedChannelsIsPassedOverUnread) {
    // Records that fit in one timeline page after the page's index area.
    const uint32_t perPage = (RecordedStorage::PageSize - Page::IndexData) / TimelineElement::Size;
    const uint32_t channel2Groups = 30;  // 300 records: more than two pages' worth
    {
        Recording recording(path());
        // Ten channel 1 frames, 300 channel 2 frames, then ten channel 1 frames. Only the 20
        // channel 1 frames should come back.
        recording.record(groups(1, 0, 1, 10) + groups(2, 100, channel2Groups, 10) + groups(1, 1, 1, 10));
    }
    ReadBack storage(path());
    ResultSet& results = *storage.results;
    ASSERT_TRUE(results.openFirst(storage.storage(), false));
    std::vector<TimelineElement> out;
    PagePosition position;
    int reason = 0;
    while (results.next(1, out, position, reason)) {
    }
    EXPECT_EQ(ResultSet::ReasonEnd, reason);
    ASSERT_EQ(20u, out.size());
    for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(1u, out[k].mask().value());
        EXPECT_EQ(k / 10, out[k].keyGroup());
        EXPECT_EQ(k % 10, out[k].sequence());
    }
    const uint64_t total = 20 + channel2Groups * 10;
    // The second page holds channel 2 only: of its records just the first is read.
    EXPECT_LE(results.recordsRead(), total - (perPage - 1) + 2) << "of " << total << " records";

    // Backward, each group's key frame once in front of its first record handed out.
    ASSERT_TRUE(results.openLast(storage.storage(), true));
    out.clear();
    while (results.previous(1, out, reason, position)) {
    }
    EXPECT_EQ(ResultSet::ReasonEnd, reason);
    Frames expected;
    // Backward in key-frames-only mode, each group gives its key frame first and then sequences 9
    // down to 0, so sequence 0 appears twice.
    for (uint32_t group : {1u, 0u}) {
        expected.emplace_back(group, 0);
        for (int s = 9; s >= 0; --s) expected.emplace_back(group, static_cast<uint16_t>(s));
    }
    EXPECT_EQ(expected, frames(out));
    EXPECT_LT(results.recordsRead(), total - perPage / 2) << "the channel 2 page is passed over backward too";
}

// A recorder thread appends groups while playback walks forward on this thread.
TEST_F(ResultSetTest, PlaybackBesideARecorderSeesWholeGroupsInOrder) {
    constexpr uint32_t Groups = 40;
    Recording recording(path());
    // One group is recorded before the writer starts, so openFirst finds a timeline track.
    recording.record(groups(1, 0, 1, 10));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        recording.record(groups(1, 1, Groups - 1, 10));
        done.store(true);
    });

    ResultSet results;
    ASSERT_TRUE(results.openFirst(recording.storage(), false));
    std::vector<TimelineElement> out;
    PagePosition position;
    int reason = 0;
    uint32_t delivered = 0;
    std::optional<std::pair<uint32_t, uint16_t>> last;
    bool consistent = true;
    for (;;) {
        // The flag is read before next. If next then reports the end, the writer had already
        // finished, so no further records can appear.
        const bool writerDone = done.load();
        out.clear();
        if (results.next(1, out, position, reason)) {
            for (const TimelineElement& record : out) {
                // Each record follows the one before it in its group, or opens a group.
                const bool follows =
                    last && last->first == record.keyGroup() && last->second + 1 == record.sequence();
                // Any record other than a sequence 0 must follow the last delivered record of the
                // same group by exactly one.
                if (record.sequence() != 0 && !follows) consistent = false;
                last = {record.keyGroup(), record.sequence()};
                ++delivered;
            }
            continue;
        }
        if (reason != ResultSet::ReasonEnd) {
            ADD_FAILURE() << "stop reason " << reason << " after " << delivered << " records";
            break;
        }
        if (writerDone) break;
        std::this_thread::yield();
    }
    writer.join();
    // All 40 groups of ten must arrive: 400 records.
    results.close();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(Groups * 10, delivered);
}

}  // namespace
}  // namespace vorlan
