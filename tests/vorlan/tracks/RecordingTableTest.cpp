// The recording table as the storage drives it: frames written through writeMedia and
// writeTimeline with chosen DateTimes (five frames per second), entries read back from the
// "RTBL" track, and the sections it keeps in memory, before and after a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/VorlanError.h"
#include "foundation/VorlanException.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/support/KeyFrameWriter.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/IStorageListener.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/RecordingSection.h"
#include "vorlan/tracks/RecordingTable.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;

// Drives a formatted FileStorage through the test KeyFrameWriter and checks what the recording
// table makes of the frames. RecordingTableTest builds and formats the storage in SetUp and
// registers a SectionListener that keeps each announced section ID. It also offers helpers that
// write frames, read back every RecordingTable entry with its position, and read the timeline
// record an entry points at. WriteRuleTest replays parameterised step lists on this fixture.
// RecordingTableLookupTest and RecordingTableOverwriteTest prepare their own recordings in SetUp
// before their checks. An entry is expected to appear only once a later second or a flushAll
// closes the pending second, so tests write one step past what they expect to read.
constexpr uint32_t kPageSize = 16384;
constexpr uint32_t kPages = 64;
// Each writeSeconds second gets this many frames, so n seconds write 5·n frames and advance media
// IDs by 5·n. For example, a three-second run moves the next run's first item from 1 to 16.
constexpr int kFramesPerSecond = 5;

// A noon start keeps most case offsets on one date: 43198 seconds later is 23:59:58, two seconds
// before the day changes, and -3600 is 11:00:00 of the same day.
const DateTime kStart(2026, 3, 14, 12, 0, 0);

// Keeps, in call order, every section ID the storage passes to recordingSectionChanged and ignores
// the other notifications. Tests clear changed before a phase when only later announcements
// matter.
class SectionListener : public IStorageListener {
public:
    void usage(Storage&, uint32_t, uint32_t) override {}
    void formatStarted(Storage&) override {}
    void formatEnded(Storage&) override {}
    void recordingSectionChanged(Storage&, uint32_t sectionID) override { changed.push_back(sectionID); }

    std::vector<uint32_t> changed;
};

// One recording-table record together with the position it was read from, so tests can compare
// back links and lastPosition with where entries really sit.
struct Entry {
    PagePosition at;
    RecordingTableElement element;
};

class RecordingTableTest : public ::testing::Test {
protected:
    // The file is created, sized and opened; open is expected to return false on this fresh file,
    // while a reopen after close is expected to return true. The listener is added only after
    // format, so changed holds only what the test's own writes announce.
    void SetUp() override {
        _path = _directory.file("table.kvf");
        File::create(_path, 1);
        _storage.setSize(8192 + uint64_t{kPages} * kPageSize);
        ASSERT_FALSE(_storage.open(_path));
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        _storage.format(parameters);
        _storage.addListener(&_listener);
    }

    // The listener is removed before close so close cannot call back into it.
    void TearDown() override {
        _storage.removeListener(&_listener);
        _storage.close(false);
    }

    // One key frame of channel mask `mask` at `when`, written and indexed as the recorder does.
    void writeFrame(const DateTime& when, uint32_t mask = 1) {
        // The writer fills in where the frame was indexed, and a null position would mean the
        // frame never reached the timeline. The ASSERT below ends only this helper, not the
        // calling test.
        PagePosition indexed;
        _frames.write(when, mask, indexed);
        ASSERT_FALSE(indexed.isNull());
    }

    // Five frames in each second of [from, from + seconds).
    void writeSeconds(const DateTime& from, int seconds, uint32_t mask = 1) {
        // Example: from 12:00:00 with seconds 2, this writes five frames stamped exactly 12:00:00
        // and then five stamped 12:00:01.
        for (int s = 0; s < seconds; ++s) {
            for (int f = 0; f < kFramesPerSecond; ++f) writeFrame(from.addSeconds(s), mask);
        }
    }

    // Walks the whole RecordingTable track from its first record with a fresh TrackIterator, so
    // each call sees what the storage holds now. An empty track yields an empty vector, and an
    // entry whose read fails is reported but still appended.
    std::vector<Entry> entries() {
        std::vector<Entry> result;
        TrackIterator records(_storage, PageType::RecordingTable);
        if (!records.first()) return result;
        do {
            Entry entry;
            entry.at = records.position();
            EXPECT_TRUE(records.read(entry.element));
            result.push_back(entry);
        } while (records.next());
        return result;
    }

    // Seeks a new Timeline iterator to the given position and reads the record there. A failed
    // seek or read is reported, and the record is returned as read.
    TimelineElement timelineAt(const PagePosition& at) {
        TrackIterator timeline(_storage, PageType::Timeline);
        TimelineElement record;
        EXPECT_TRUE(timeline.seek(at));
        EXPECT_TRUE(timeline.read(record));
        return record;
    }

    vorlan::testing::TemporaryDirectory _directory;
    std::string _path;
    FileStorage _storage;
    SectionListener _listener;
    // Declared after _storage, so the storage is constructed before the writer that refers to it.
    vorlan::testing::KeyFrameWriter _frames{_storage};
};

TEST_F(RecordingTableTest, FramesOfOneSecondWriteNothingUntilALaterSecond) {
    // Twelve frames in one second write nothing while that second may still receive frames: the
    // entry is held pending and no section is announced yet.
    for (int f = 0; f < 12; ++f) writeFrame(kStart);
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(_storage.recordingTable().hasPendingEntry());
    EXPECT_TRUE(_listener.changed.empty());

    // The first frame of the next second closes 12:00:00. Its entry is written with that second's
    // DateTime, and section 0 is announced.
    writeFrame(kStart.addSeconds(1));
    const std::vector<Entry> written = entries();
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(kStart, written[0].element.dateTime());
    EXPECT_EQ(std::vector<uint32_t>{0}, _listener.changed);
}

// One step of a recording: `seconds` seconds of frames of `mask` from kStart + `offset` seconds,
// or (seconds 0) a flushAll.
struct Step {
    int offset;
    int seconds;
    uint32_t mask;
};

// What one written entry says: its DateTime in seconds after kStart, its mask and its section.
struct Expected {
    int offset;
    uint32_t mask;
    uint32_t section;
};

struct RuleCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> expected;
    std::vector<uint32_t> sectionsAnnounced;
};

// Examples: GapWritesStopThenResumes writes seconds 0-1 and 5-6 and expects an entry at 0, then a
// stop (mask 0) stamped with the last second seen, 1, then a new entry at 5.
// DayChangeWritesEndOfDate runs from 23:59:58 to 00:00:01 and expects a second entry at 23:59:59
// with the same mask; across a gap only the stop at 23:59:59 appears. Going back in time opens
// section 1, and so does restarting inside the second a flushAll already stopped.
class WriteRuleTest : public RecordingTableTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(WriteRuleTest, WritesTheExpectedEntries) {
    const RuleCase& rule = GetParam();
    // A step with seconds 0 means flushAll at that point in the sequence. Any other step writes
    // five frames per second from kStart plus its offset.
    for (const Step& step : rule.steps) {
        if (step.seconds == 0) {
            _storage.flushAll();
        } else {
            writeSeconds(kStart.addSeconds(step.offset), step.seconds, step.mask);
        }
    }
    const std::vector<Entry> written = entries();
    ASSERT_EQ(rule.expected.size(), written.size());
    // Besides its Expected row, each entry is checked against its neighbour: previousPosition
    // names the entry read just before it. secondMask repeats the previous entry's mask within a
    // section and is zero on a section's first entry. For example, in ChannelChangeWritesReserved
    // the entry at second 2 has mask 3 and secondMask 1.
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const RecordingTableElement& entry = written[i].element;
        EXPECT_EQ(kStart.addSeconds(rule.expected[i].offset), entry.dateTime());
        EXPECT_EQ(rule.expected[i].mask, entry.mask().value());
        EXPECT_EQ(rule.expected[i].section, entry.sectionID());
        // Back link and second mask name the entry written before (no continuous entry here).
        EXPECT_EQ(i == 0 ? PagePosition() : written[i - 1].at, entry.previousPosition());
        // A new section starts its comparisons from nothing.
        const bool sectionStart = i == 0 || written[i - 1].element.sectionID() != entry.sectionID();
        const uint32_t before = sectionStart ? 0 : written[i - 1].element.mask().value();
        EXPECT_EQ(before, entry.secondMask().value());
        // Each entry is checked against the timeline record at its timelinePos. A run entry must
        // match that record's DateTime and media ID. A stop entry must carry the previous entry's
        // media ID and the DateTime of the record it points at.
        const TimelineElement indexed = timelineAt(entry.timelinePos());
        if (entry.mask().value() != 0) {
            // The entry's first timeline record.
            EXPECT_EQ(entry.dateTime(), indexed.dateTime());
            EXPECT_EQ(entry.mediaID(), indexed.mediaID());
        } else {
            // A stop entry names the last frame seen and the last written entry's item.
            EXPECT_EQ(written[i - 1].element.mediaID(), entry.mediaID());
            EXPECT_EQ(entry.dateTime(), indexed.dateTime());
        }
    }
    // Every case announces section 0 with its first written entry. Only the cases that go back in
    // time or restart a stopped second also announce 1.
    EXPECT_EQ(rule.sectionsAnnounced, _listener.changed);
}

// kStart is 12:00:00; the day-change case starts two seconds before midnight.
INSTANTIATE_TEST_SUITE_P(
    Rules, WriteRuleTest,
    ::testing::Values(
        RuleCase{"FirstClosingWritesReserved", {{0, 2, 1}}, {{0, 1, 0}}, {0}},
        RuleCase{"ContinuousRunOnOnePageWritesOnce", {{0, 6, 1}}, {{0, 1, 0}}, {0}},
        RuleCase{"ChannelChangeWritesReserved", {{0, 2, 1}, {2, 2, 3}}, {{0, 1, 0}, {2, 3, 0}}, {0}},
        RuleCase{"GapWritesStopThenResumes", {{0, 2, 1}, {5, 2, 1}}, {{0, 1, 0}, {1, 0, 0}, {5, 1, 0}}, {0}},
        RuleCase{"DayChangeWritesEndOfDate", {{43198, 4, 1}}, {{43198, 1, 0}, {43199, 1, 0}}, {0}},
        RuleCase{"DayChangeAcrossAGapWritesOnlyTheStop",
                 {{43198, 2, 1}, {43210, 2, 1}},
                 {{43198, 1, 0}, {43199, 0, 0}, {43210, 1, 0}},
                 {0}},
        RuleCase{"TimeGoingBackStartsSectionOne",
                 {{0, 3, 1}, {-10, 2, 1}},
                 {{0, 1, 0}, {2, 0, 0}, {-10, 1, 1}},
                 {0, 1}},
        RuleCase{
            "FlushAllWritesTheStopOfThePendingSecond", {{0, 3, 1}, {0, 0, 0}}, {{0, 1, 0}, {2, 0, 0}}, {0}},
        RuleCase{"FlushAllWritesAPendingChannelChange",
                 {{0, 2, 1}, {2, 1, 2}, {0, 0, 0}},
                 {{0, 1, 0}, {2, 2, 0}, {2, 0, 0}},
                 {0}},
        RuleCase{"RestartInTheStoppedSecondStartsANewSection",
                 {{0, 2, 1}, {0, 0, 0}, {1, 2, 1}},
                 {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}},
                 {0, 1}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// Sixty seconds of five frames make 300 timeline records, more than one page holds, so the run
// crosses to a second timeline page. The test expects a second entry with the same mask on the new
// page, linking back to the first entry.
TEST_F(RecordingTableTest, TimelinePageChangeWritesAContinuousEntry) {
    // 254 timeline records fill a page: 60 seconds of five frames reach the second page.
    writeSeconds(kStart, 60);
    const std::vector<Entry> written = entries();
    ASSERT_EQ(2u, written.size());
    EXPECT_EQ(1u, written[1].element.mask().value());
    EXPECT_NE(written[0].element.timelinePos().pageNumber(), written[1].element.timelinePos().pageNumber());
    EXPECT_EQ(written[0].at, written[1].element.previousPosition());

    // A continuous entry on the same recording-table page does not move the back link.
    writeSeconds(kStart.addSeconds(60), 2, 2);
    // Seconds 60 and 61 with mask 2 close second 60 as a channel change, which gives a third
    // entry. Its back link is compared with written[0].at, not written[1].at.
    const std::vector<Entry> after = entries();
    ASSERT_EQ(3u, after.size());
    EXPECT_EQ(written[0].at, after[2].element.previousPosition());
}

TEST_F(RecordingTableTest, SectionsRebuiltOnReopenEqualThoseBeforeClose) {
    writeSeconds(kStart, 70);                            // crosses a timeline page
    writeSeconds(kStart.addSeconds(75), 3);              // after a gap
    writeSeconds(DateTime(2026, 3, 14, 23, 59, 58), 4);  // a day change
    writeSeconds(kStart.addSeconds(-100), 3, 3);         // time goes back, other channels
    _storage.flushAll();
    // Expected state: section 0 covers two dates and three runs: 12:00:00-12:01:09,
    // 12:01:15-12:01:17, and the run from 23:59:58 across midnight. Section 1 holds the mask-3 run
    // from 11:58:20. Section 0 was stopped by the jump back and section 1 by flushAll.
    const std::vector<RecordingDataSection> before = _storage.recordingTable().sections();
    ASSERT_EQ(2u, before.size());
    EXPECT_EQ(2u, before[0].dates.size()) << "the day change";
    EXPECT_EQ(3u, before[0].intervals.size()) << "two gaps";
    EXPECT_TRUE(before[0].stopped);
    EXPECT_TRUE(before[1].stopped);
    // Counted now so the reopen below can show that close(true) after flushAll adds no entry.
    const uint32_t entryCount = static_cast<uint32_t>(entries().size());

    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    // Sections rebuilt from the stored entries must compare equal to those kept before close, and
    // the last one, 1, must be current again.
    EXPECT_EQ(before, _storage.recordingTable().sections());
    EXPECT_EQ(entryCount, entries().size()) << "closing after flushAll writes no further stop";
    EXPECT_EQ(1u, _storage.recordingTable().currentSectionID());

    // Recording goes on in the current section; going back again starts section 2.
    _listener.changed.clear();
    // 11:58:30 is later than section 1's last second, 11:58:22, so it continues section 1 without
    // an announcement. 11:56:40 is earlier than that, which opens section 2, the only ID expected
    // in changed.
    writeSeconds(kStart.addSeconds(-90), 2, 3);
    writeSeconds(kStart.addSeconds(-200), 2, 3);
    EXPECT_EQ(std::vector<uint32_t>{2}, _listener.changed);
    EXPECT_EQ(3u, _storage.recordingTable().sections().size());
}

TEST_F(RecordingTableTest, AStopEntryThatStartsAPageIsReadLikeAnyOther) {
    // A full page of entries, then the stop entry, which repeats the last entry's ID, as the
    // first record of the next page.
    RecordingTable& table = _storage.recordingTable();
    // The number of entries that fit one recording-table page by this reckoning. The loop writes
    // one more, so the final stop entry (mask 0) lands first on the next page. mediaID is capped
    // at perPage, so the stop repeats the ID of the last entry on the full page.
    const uint32_t perPage = (kPageSize - 128) / RecordingTableElement::Size;
    PagePosition at;
    PagePosition lastOfFirstPage;
    for (uint32_t i = 0; i <= perPage; ++i) {
        RecordingTableElement entry;
        entry.setDateTime(kStart.addSeconds(static_cast<int>(i)));
        entry.setMask(BitMask32(i < perPage ? 1 : 0));
        entry.setMediaID(std::min(i, perPage - 1) + 1);
        // The qualified call uses Track's write directly, not any write RecordingTable itself
        // declares, so each prepared element is stored as is. The written position is left in at.
        table.Track::write(at, entry);
        if (i == perPage - 1) lastOfFirstPage = at;
    }
    ASSERT_NE(lastOfFirstPage.pageNumber(), at.pageNumber()) << "the stop entry starts a page";
    // Flushed so the Page below, built over the storage's page cache, reads the written records.
    table.flush();

    Page page(&_storage.superBlock(), &_storage.pageCache());
    PagePosition walk = lastOfFirstPage;
    RecordingTableElement read;
    // Starting at the last entry of the first page, next must cross the page boundary and yield
    // the stop entry. previous must then step back to the same position.
    ASSERT_TRUE(table.read(page, walk, read));
    ASSERT_TRUE(table.next(page, walk, read)) << "not an overwritten page";
    EXPECT_EQ(at, walk);
    EXPECT_EQ(0u, read.mask().value());
    EXPECT_EQ(uint64_t{perPage}, read.mediaID());
    ASSERT_TRUE(table.previous(page, walk, read));
    EXPECT_EQ(lastOfFirstPage, walk);
}

TEST_F(RecordingTableTest, SectionIntervalsDatesAndSpans) {
    // Seconds 0-1 and 5-6 plus a flushAll give the entries start 0, stop 1, start 5 and stop 6.
    // Each interval is expected to end at its last second seen, 12:00:01 and 12:00:06. Both runs
    // lie on one date whose first media ID is 1, and lastPosition is expected to name the final
    // stop entry.
    writeSeconds(kStart, 2);
    writeSeconds(kStart.addSeconds(5), 2);
    _storage.flushAll();
    const std::optional<RecordingSection> section = _storage.recordingTable().recordingSectionBySectionID(0);
    ASSERT_TRUE(section.has_value());
    const std::vector<Interval> expected{Interval(kStart, kStart.addSeconds(1)),
                                         Interval(kStart.addSeconds(5), kStart.addSeconds(6))};
    EXPECT_EQ(expected, section->recordingIntervals());
    ASSERT_EQ(1u, section->recordingDates().size());
    EXPECT_EQ(kStart.date(), section->recordingDates()[0].date);
    EXPECT_EQ(1u, section->recordingDates()[0].firstMediaID);
    EXPECT_EQ(1u, section->spans().size());
    EXPECT_EQ(entries().back().at, section->lastPosition());
    EXPECT_FALSE(_storage.recordingTable().recordingSectionBySectionID(1).has_value());
}

TEST_F(RecordingTableTest, ListenerAndStorageLogHearOfEachNewSection) {
    // The sink captures trace output while it exists. Three runs, each earlier than the one
    // before, announce sections 0, 1 and 2 in that order. The log is expected to name section 2
    // and to show both a stop write and a reserved write.
    CapturingTraceSink sink;
    writeSeconds(kStart, 2);
    writeSeconds(kStart.addSeconds(-5), 2);
    writeSeconds(kStart.addSeconds(-50), 2);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), _listener.changed);
    EXPECT_TRUE(sink.contains("Storage::recordingSectionChanged(): 2"));
    EXPECT_TRUE(sink.contains("WRITE STOP"));
    EXPECT_TRUE(sink.contains("WRITE RESERVED: "));
}

TEST_F(RecordingTableTest, SectionOfAnEntryWithoutTimelineRecordIsRefused) {
    // A real section 0 is written first, so the refusals are checked against a table that already
    // holds entries.
    writeSeconds(kStart, 2);
    RecordingTableElement stray;
    stray.setSectionID(7);
    stray.setMask(BitMask32(1));
    // The second position names a page past the 64 the storage has. For each of the three
    // positions, createSectionWithLast must throw StorageCorrupted rather than return, and section
    // 7 must not exist afterwards.
    for (const PagePosition& at : {PagePosition(0, 0), PagePosition(kPages + 5, 128), PagePosition(1, 130)}) {
        stray.setTimelinePos(at);
        try {
            _storage.recordingTable().createSectionWithLast(stray, PagePosition(1, 128), 1);
            ADD_FAILURE() << "accepted (" << at.pageNumber() << ", " << at.offset() << ")";
        } catch (const VorlanException& e) {
            EXPECT_EQ(VorlanError::StorageCorrupted, e.code());
        }
    }
    EXPECT_FALSE(_storage.recordingTable().recordingSectionBySectionID(7).has_value());
}

// Section 0: 12:00:00-02 on channel 1, a gap, 12:00:10-12 on channel 2; then the clock goes back
// and section 1 records 11:00:00-02 on channel 1. Entries, in order:
//   e0 12:00:00 mask 1 (item 1), e1 stop 12:00:02 (item 1), e2 12:00:10 mask 2 (item 16),
//   e3 stop 12:00:12 (item 16), e4 11:00:00 mask 1 (item 31), e5 stop 11:00:02 (item 31).
class RecordingTableLookupTest : public RecordingTableTest {
protected:
    // Each three-second run writes 15 frames, which is why the runs' first media IDs are 1, 16 and
    // 31. The closing flushAll writes the stop e5.
    void SetUp() override {
        RecordingTableTest::SetUp();
        writeSeconds(kStart, 3, 1);
        writeSeconds(kStart.addSeconds(10), 3, 2);
        writeSeconds(kStart.addSeconds(-3600), 3, 1);
        _storage.flushAll();
        _entries = entries();
        ASSERT_EQ(6u, _entries.size());
    }

    std::vector<Entry> _entries;
};

TEST_F(RecordingTableLookupTest, FirstEntryAfterAndLastEntryBefore) {
    // AnySection lets entries of every section match; the other cases pin section 0 or 1.
    constexpr uint32_t Any = RecordingSection::AnySection;
    const Interval day(kStart.date());
    const Interval later(kStart.addSeconds(3600), kStart.addSeconds(7200));
    const struct {
        bool forward;
        uint64_t id;
        uint32_t section;
        uint32_t channels;
        Interval query;
        bool nonStopOnly;
        int expected;  // index into the entries, -1 for none
    } cases[] = {
        {true, 0, Any, 1, day, true, 0},     {true, 1, Any, 1, day, true, 4},
        {true, 1, Any, 1, day, false, 3},    {true, 1, Any, 2, day, true, 2},
        {true, 31, Any, 1, day, true, -1},   {true, 0, 1, 1, day, true, 4},
        {true, 0, Any, 1, later, true, -1},  {false, 100, Any, 1, day, true, 4},
        {false, 100, Any, 1, day, false, 5}, {false, 31, Any, 1, day, true, 0},
        {false, 31, 0, 2, day, true, 2},     {false, 1, Any, 1, day, true, -1},
    };
    // Traces: going forward from ID 1 on channel 1 passes e0 and e1 (ID 1 is not after 1), e2
    // (channel 2) and e3 (a stop), and reaches e4. With stops allowed it returns e3, the stop of
    // the channel-2 run. Going backward from 31 on channel 1 passes e3 and e2 and returns e0.
    // After 31 only the stop e5 remains, and nothing lies before ID 1.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        RecordingTableElement found;
        RecordingTable& table = _storage.recordingTable();
        const bool result =
            c.forward ? table.firstEntryAfter(c.id, c.section, c.channels, c.query, found, c.nonStopOnly)
                      : table.lastEntryBefore(c.id, c.section, c.channels, c.query, found, c.nonStopOnly);
        // The result must agree with whether an entry is expected, and found is compared only on
        // success.
        ASSERT_EQ(c.expected >= 0, result);
        if (!result) continue;
        const RecordingTableElement& want = _entries[static_cast<size_t>(c.expected)].element;
        EXPECT_EQ(want.dateTime(), found.dateTime());
        EXPECT_EQ(want.mask().value(), found.mask().value());
        EXPECT_EQ(want.mediaID(), found.mediaID());
    }
}

TEST_F(RecordingTableLookupTest, TimelinePositionOfAQuery) {
    const struct {
        uint32_t section;
        uint32_t channels;
        int from;
        int to;
        int expected;  // index into the entries, -1 for none
    } cases[] = {
        {0, 1, 1, 30, 0},                            // inside the first run: from its entry
        {0, 1, 5, 30, -1},                           // channel 1 stopped before the query begins
        {0, 2, 5, 30, 2},                            // channel 2 begins inside the query
        {1, 1, -3601, -3590, 4}, {1, 1, 1, 30, -1},  // section 1 has nothing then
        {0, 1, 30, 1, -1},                           // refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        // Starts non-null, so a miss is seen to reset it to null rather than leave it untouched.
        PagePosition at(9, 9);
        const bool found = _storage.recordingTable().findTimelinePosition(
            c.section, c.channels, Interval(kStart.addSeconds(c.from), kStart.addSeconds(c.to)), at);
        ASSERT_EQ(c.expected >= 0, found);
        if (found) {
            EXPECT_EQ(_entries[static_cast<size_t>(c.expected)].element.timelinePos(), at);
        } else {
            EXPECT_TRUE(at.isNull());
        }
    }
    // An empty interval, from equal to to, is refused like the reversed one, and the trace gives
    // the reason.
    CapturingTraceSink sink;
    PagePosition at;
    EXPECT_FALSE(_storage.recordingTable().findTimelinePosition(0, 1, Interval(kStart, kStart), at));
    EXPECT_TRUE(sink.contains("interval 'to' must be greater than 'from'"));
}

// A storage far too small for the recording: every full storage drops the oldest timeline page
// and cuts the recording table before the first frame that survives.
class RecordingTableOverwriteTest : public RecordingTableTest {
protected:
    // Replaces the base SetUp rather than calling it, while the base TearDown still removes the
    // listener and closes. With sixteen pages and 200-byte payloads, the 6000 frames written below
    // carry far more than the file holds.
    void SetUp() override {
        _path = _directory.file("small.kvf");
        File::create(_path, 1);
        _storage.setSize(8192 + uint64_t{16} * kPageSize);
        ASSERT_FALSE(_storage.open(_path));
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        _storage.format(parameters);
        _storage.addListener(&_listener);
        _frames.setPayloadBytes(200);
    }

    // Media ID of the oldest timeline record that survives the overwriting; the track is expected
    // to be non-empty.
    uint64_t firstTimelineID() {
        TrackIterator timeline(_storage, PageType::Timeline);
        TimelineElement record;
        EXPECT_TRUE(timeline.first());
        EXPECT_TRUE(timeline.read(record));
        return record.mediaID();
    }

    // Every section still names recording the timeline holds, and its first entry's timeline
    // record is readable.
    void checkSections() {
        // A section whose last media ID is below the oldest surviving one would describe recording
        // the storage no longer holds.
        const uint64_t oldest = firstTimelineID();
        const std::vector<RecordingDataSection> sections = _storage.recordingTable().sections();
        ASSERT_FALSE(sections.empty());
        for (const RecordingDataSection& section : sections) {
            SCOPED_TRACE(section.sectionID);
            EXPECT_GE(section.lastMediaID, oldest);
            EXPECT_FALSE(section.dates.empty());
            EXPECT_FALSE(section.intervals.empty());
        }
    }
};

TEST_F(RecordingTableOverwriteTest, SectionsFollowTheOverwrittenFront) {
    // 20 minutes of recording with a gap every 50 seconds, and the clock set back once.
    for (int block = 0; block < 24; ++block) {
        // Blocks 0-11 start at 0, 53, ..., 583, so each 50-second run leaves a three-second gap.
        // Blocks 12-23 restart at -5000 (10:36:40), earlier than anything before, which opens
        // section 1. In total 24 blocks × 50 seconds × 5 make 6000 frames.
        const int offset = block < 12 ? block * 53 : (block - 12) * 53 - 5000;
        writeSeconds(kStart.addSeconds(offset), 50);
    }
    // Fewer than two free pages shows the storage filled up and overwriting took place.
    EXPECT_LT(_storage.freePageCount(), 2u);
    checkSections();
    EXPECT_EQ(1u, _storage.recordingTable().currentSectionID());
    EXPECT_EQ(1u, _storage.recordingTable().sections().size()) << "section 0 is overwritten whole";

    _storage.flushAll();
    // Closed and reopened so the sections are rebuilt from what the cut table still holds.
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    checkSections();
    EXPECT_EQ(1u, _storage.recordingTable().currentSectionID());
    // -10000 seconds is earlier than every run of section 1, so recording after the reopen opens
    // section 2 while overwriting goes on.
    writeSeconds(kStart.addSeconds(-10000), 60);
    checkSections();
    EXPECT_EQ(2u, _storage.recordingTable().currentSectionID());
}

// Front cuts of a section: what survives an overwrite before an item ID.
TEST(RecordingSectionTest, TruncatingDatesKeepsWhatSurvivesOrRefusesNothingLeft) {
    // One entry builds the section and three more update it, all on page 3 at offsets 128, 192,
    // 256 and 320. The DateTimes span midnight, so the section records two dates: items 10 and 20
    // on the first, 30 and 40 on the second.
    RecordingTableElement entry;
    entry.setSectionID(4);
    entry.setMask(BitMask32(1));
    const struct {
        uint64_t id;
        DateTime when;
    } records[] = {{10, DateTime(2026, 1, 1, 23, 0, 0)},
                   {20, DateTime(2026, 1, 1, 23, 30, 0)},
                   {30, DateTime(2026, 1, 2, 0, 0, 1)},
                   {40, DateTime(2026, 1, 2, 1, 0, 0)}};
    entry.setMediaID(records[0].id);
    entry.setDateTime(records[0].when);
    RecordingSection base(entry, PagePosition(3, 128), 3);
    for (size_t i = 1; i < 4; ++i) {
        entry.setMediaID(records[i].id);
        entry.setDateTime(records[i].when);
        base.update(entry, PagePosition(3, static_cast<uint32_t>(128 + 64 * i)));
    }
    ASSERT_EQ(2u, base.recordingDates().size());

    const struct {
        uint64_t before;
        size_t datesLeft;
        uint64_t firstID;
    } cases[] = {{5, 2, 10}, {15, 2, 15}, {21, 1, 30}, {35, 1, 35}, {40, 1, 40}, {41, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // Each case cuts a fresh copy of base. Cutting before 15 keeps both dates and moves the
        // first ID to 15. Cutting before 21 drops the first date, whose items 10 and 20 both lie
        // below it, so the first ID becomes 30. Cutting before 41 leaves nothing past item 40 and
        // must throw. The last media ID stays 40 in every case that survives.
        RecordingSection section = base;
        if (c.datesLeft == 0) {
            EXPECT_THROW(section.truncateRecordingDatesBefore(c.before), VorlanException);
            continue;
        }
        section.truncateRecordingDatesBefore(c.before);
        EXPECT_EQ(c.datesLeft, section.recordingDates().size());
        EXPECT_EQ(c.firstID, section.firstMediaID());
        EXPECT_EQ(40u, section.lastMediaID());
    }
}

}  // namespace
}  // namespace vorlan
