// The text-in, data and data index tracks as the storage drives them: the records with their IDs
// and sections, the marker a clock set back leaves in the text-in track, the section that data
// from the past opens, the index written at the full flush and caught up after a close without
// it, both tracks' section lookups before and after a reopen, and a recording that cycles
// through a small storage with text and data among its frames.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/Interval.h"
#include "tests/support/KeyFrameWriter.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/TextInElement.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan {
namespace {

// Every page of these storages is 16 KiB; `create` passes it to `format` and sizes the file from
// it.
constexpr uint32_t kPageSize = 16384;
// Base time for every record; tests place records by adding seconds, so record i of a loop sits at
// kStart plus i seconds.
const DateTime kStart(2026, 5, 2, 9, 0, 0);

// Maps any sequence of records to their media IDs in order, so whole runs can be compared with one
// EXPECT_EQ.
std::vector<uint64_t> idsOf(const auto& records) {
    std::vector<uint64_t> ids;
    for (const auto& record : records) ids.push_back(record.mediaID());
    return ids;
}

// Each test starts on a fresh 64-page storage in its own temporary directory; TearDown closes
// without the full flush, so nothing a test did not flush itself reaches the device at the end.
class TextInDataTracksTest : public ::testing::Test {
protected:
    void SetUp() override { create(64, "tracks.kvf"); }
    void TearDown() override { _storage.close(false); }

    // The file size is 8192 plus the pages, e.g. 64 pages give 8192 + 64 * 16384 = 1,056,768
    // bytes. The test requires `open` to return false on the new, unformatted file before `format`
    // lays it out. An ASSERT here only leaves this helper, not the test.
    void create(uint32_t pages, const std::string& name) {
        _path = _directory.file(name);
        File::create(_path, 1);
        _storage.setSize(8192 + uint64_t{pages} * kPageSize);
        ASSERT_FALSE(_storage.open(_path));
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        _storage.format(parameters);
    }

    // `reopen(false)` skips the full flush on close, which is how a test sees what open must
    // rebuild from the tracks alone.
    void reopen(bool flush = true) {
        ASSERT_TRUE(_storage.close(flush));
        ASSERT_TRUE(_storage.open(_path));
    }

    // Written and indexed as the recorder does it.
    uint64_t text(const DateTime& when, const std::string& line, uint32_t value = 0) {
        // The record's ID is read back after both writes, since the helper never sets one. Mask 1
        // marks text records apart from the mask 2 of data records.
        TextInElement record;
        record.setDateTime(when);
        record.setMask(BitMask32(1));
        record.setText(line);
        record.setValue1(value);
        PagePosition at;
        PagePosition indexed;
        // The text-in write comes first because it fills `at`, the position the timeline entry
        // then points at.
        _storage.writeTextIn(at, record);
        _storage.writeTimeline(indexed, record, at);
        EXPECT_FALSE(indexed.isNull());
        return record.mediaID();
    }

    // Same two-step write as `text`, for a data record with mask 2; the data index's section mask
    // checked later comes from this value.
    uint64_t data(const DateTime& when, uint32_t value) {
        DataElement record;
        record.setDateTime(when);
        record.setMask(BitMask32(2));
        record.setDataValue(value);
        PagePosition at;
        PagePosition indexed;
        _storage.writeData(at, record);
        _storage.writeTimeline(indexed, record, at);
        EXPECT_FALSE(indexed.isNull());
        return record.mediaID();
    }

    // Walks the text-in track page by page from its first record and copies every record; a record
    // that cannot be read ends the list early instead of being skipped.
    std::vector<TextInElement> textRecords() {
        std::vector<TextInElement> all;
        TrackIterator iterator(_storage, PageType::TextIn);
        TextInElement record;
        for (bool more = iterator.first(); more; more = iterator.next()) {
            if (!iterator.read(record)) break;
            all.push_back(record);
        }
        return all;
    }

    // Read straight from the data track, without the index.
    std::vector<uint64_t> dataRecordIDs() {
        std::vector<uint64_t> ids;
        TrackIterator iterator(_storage, PageType::Data);
        DataElement record;
        // The read sits in the loop condition, so an unreadable record ends the walk just as the
        // break does in `textRecords`.
        for (bool more = iterator.first(); more && iterator.read(record); more = iterator.next()) {
            ids.push_back(record.mediaID());
        }
        return ids;
    }

    // The verifier returns a fault only when it finds one; its text goes into the failure message.
    void expectVerified() {
        const std::optional<StorageFault> fault = StorageVerifier(_storage).verify();
        EXPECT_FALSE(fault.has_value()) << (fault ? fault->text() : "");
    }

    testing::TemporaryDirectory _directory;
    std::string _path;
    FileStorage _storage;
};

TEST_F(TextInDataTracksTest, TextInRecordsKeepTheirSectionAndAClockSetBackLeavesAMarker) {
    // Every record written after this carries section 3, which the loop below checks on all five,
    // the marker included.
    _storage.recordingTable().newSection(3);
    const uint64_t a = text(kStart, "OPEN DRAWER", 7);
    const uint64_t b = text(kStart.addSeconds(1), "SALE 12.50");
    const uint64_t c = text(kStart.addSeconds(1), "SALE 3.20");  // same time: no marker
    // Six hundred seconds before the previous record: this write must first store a marker record
    // and then the record itself.
    const uint64_t d = text(kStart.addSeconds(-600), "CLOSE");   // the clock went back

    const std::vector<TextInElement> stored = textRecords();
    ASSERT_EQ(5u, stored.size());
    // Four writes give five records: the marker stands between c and d and shares d's ID.
    EXPECT_EQ((std::vector<uint64_t>{a, b, c, d, d}), idsOf(stored))
        << "the marker carries the new record's ID";
    EXPECT_STREQ("Date Time Changed", stored[3].text());
    EXPECT_EQ(kStart.addSeconds(1), stored[3].dateTime()) << "the marker belongs to the run it ends";
    EXPECT_STREQ("CLOSE", stored[4].text());
    EXPECT_EQ(7u, stored[0].value1());
    for (const TextInElement& record : stored) EXPECT_EQ(3u, record.sectionID());

    const std::vector<TextInSection> sections = _storage.textInTrack().sections();
    ASSERT_EQ(1u, sections.size());
    EXPECT_EQ(a, sections[0].firstID);
    EXPECT_EQ(d, sections[0].lastID);

    // A one-second window at kStart+1 holds b, c and the marker, whose time is kStart+1. So d's ID
    // is returned through the marker, while CLOSE itself, at kStart-600, lies outside.
    const Interval second(kStart.addSeconds(1), kStart.addSeconds(1));
    EXPECT_EQ((std::vector<uint64_t>{b, c, d}), idsOf(_storage.textInElements(3, second, 100)));
    // An empty Interval matches all times; a limit of 2 keeps the first two records in track
    // order.
    EXPECT_EQ((std::vector<uint64_t>{a, b}), idsOf(_storage.textInElements(3, Interval(), 2))) << "the limit";
    EXPECT_TRUE(_storage.textInElements(4, Interval(), 100).empty());

    reopen();
    // After the reopen the section list must equal the one built while writing.
    EXPECT_EQ(sections, _storage.textInTrack().sections()) << "rebuilt from the records";
    EXPECT_EQ(5u, _storage.textInElements(3, Interval(), 100).size());
    // The writer picks up where it stopped: no marker for a time after the last record's.
    const uint64_t e = text(kStart.addSeconds(-599), "NEXT");
    // The count goes from 5 to 6: e at kStart-599 is later than d at kStart-600, so no marker is
    // added.
    EXPECT_EQ(6u, textRecords().size());
    EXPECT_EQ(e, _storage.textInTrack().sections().back().lastID);
    expectVerified();
}

TEST_F(TextInDataTracksTest, DataFromThePastOpenANewSectionAndTheIndexFindsEachSection) {
    // Records 0..299 take kStart+0..kStart+299 s; the record at kStart+10 then goes back in time
    // and opens section 2.
    _storage.recordingTable().newSection(1);
    std::vector<uint64_t> first;
    for (uint32_t i = 0; i < 300; ++i) first.push_back(data(kStart.addSeconds(i), i));
    const uint64_t back = data(kStart.addSeconds(10), 1000);  // before the last: section 2
    const uint64_t more = data(kStart.addSeconds(11), 1001);
    EXPECT_EQ(2u, _storage.currentSectionID());

    auto check = [&] {
        EXPECT_EQ(first, idsOf(_storage.dataElements(1, Interval(), 1000)));
        EXPECT_EQ((std::vector<uint64_t>{back, more}), idsOf(_storage.dataElements(2, Interval(), 1000)));
        // The window is inclusive at both ends: kStart+100..kStart+102 selects records 100, 101
        // and 102 of the first run.
        const Interval window(kStart.addSeconds(100), kStart.addSeconds(102));
        EXPECT_EQ((std::vector<uint64_t>{first[100], first[101], first[102]}),
                  idsOf(_storage.dataElements(1, window, 1000)));
        const std::vector<DataSection> sections = _storage.dataIndexTrack().sections();
        ASSERT_EQ(2u, sections.size());
        EXPECT_EQ(1u, sections[0].sectionID);
        EXPECT_EQ(300u, sections[0].count);
        EXPECT_EQ(first.front(), sections[0].firstID);
        EXPECT_EQ(first.back(), sections[0].lastID);
        EXPECT_EQ(2u, sections[1].count);
        EXPECT_EQ(2u, sections[1].mask);
        EXPECT_EQ(2u, _storage.currentSectionID());
    };
    check();
    // Nothing was flushed yet, so the index entry for section 1 must come from the section change
    // itself.
    EXPECT_FALSE(_storage.dataIndexTrack().isEmpty()) << "section 1's run was written when section 2 began";

    reopen();
    check();
    TrackIterator index(_storage, PageType::DataIndex);
    DataIndexElement run;
    ASSERT_TRUE(index.last());
    ASSERT_TRUE(index.read(run));
    // The last index entry describes section 2 and carries its first record's ID, `back`.
    EXPECT_EQ(back, run.mediaID()) << "the full flush wrote the run being recorded";
    expectVerified();
}

TEST_F(TextInDataTracksTest, DataWrittenAfterTheLastIndexFlushIsIndexedAgainAtOpen) {
    _storage.recordingTable().newSection(1);
    std::vector<uint64_t> ids;
    // Forty data records in section 1, at kStart+0..kStart+39.
    for (uint32_t i = 0; i < 40; ++i) ids.push_back(data(kStart.addSeconds(i), i));
    // The pages reach the device, the run being recorded does not.
    _storage.flush();
    // A plain flush writes pages but not the index entry of the open run, so the index track is
    // still empty.
    EXPECT_TRUE(_storage.dataIndexTrack().isEmpty());
    // Closing without the full flush means open must find the unindexed records by reading the
    // data track.
    reopen(false);

    EXPECT_EQ(ids, idsOf(_storage.dataElements(1, Interval(), 1000)));
    const std::optional<DataSection> section = _storage.dataIndexTrack().section(1);
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ(40u, section->count);
    EXPECT_EQ(ids.back(), section->lastID);
    // And the recording goes on in the same run.
    ids.push_back(data(kStart.addSeconds(40), 40));
    // The rebuilt run keeps counting: 40 rebuilt records plus the new one give 41.
    EXPECT_EQ(41u, _storage.dataIndexTrack().section(1)->count);
    reopen();
    // The reopen flushed the run and open must not add the same 41 records again.
    EXPECT_EQ(41u, _storage.dataIndexTrack().section(1)->count) << "no record indexed twice";
    EXPECT_EQ(ids, idsOf(_storage.dataElements(1, Interval(), 1000)));
}

TEST_F(TextInDataTracksTest, ARecordingThatCyclesCutsTextAndDataWithTheTimeline) {
    // The default 64-page storage is closed first so this test can use a 24-page file of its own.
    _storage.close(false);
    create(24, "small.kvf");
    // Straight through the storage, which overwrites its oldest recording when full (the
    // recorder would refuse the frame instead).
    testing::KeyFrameWriter frames(_storage, 3000);
    uint64_t lastText = 0;
    uint64_t lastData = 0;
    for (uint32_t k = 0; k < 400; ++k) {
        // Five frames share each second, so 400 frames span 80 seconds.
        const DateTime when = kStart.addSeconds(static_cast<int32_t>(k / 5));
        PagePosition indexed;
        frames.write(when, 1, indexed);
        // Even frames add a text record and odd ones a data record: 200 of each are written.
        if (k % 2 == 0) {
            lastText = text(when, "TEXT LINE");
        } else {
            lastData = data(when, k);
        }
    }
    // The run being recorded began in records the cut took: it counts what is left of it.
    const std::vector<uint64_t> stored = dataRecordIDs();
    const std::optional<DataSection> run = _storage.dataIndexTrack().section(_storage.currentSectionID());
    ASSERT_TRUE(run.has_value());
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), run->firstID);
    EXPECT_EQ(stored.size(), run->count);
    // Everything is flushed before the timeline, text and data tracks are read directly.
    _storage.flushAll();

    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement oldest;
    ASSERT_TRUE(timeline.first());
    ASSERT_TRUE(timeline.read(oldest));
    // Records started at low IDs; an oldest timeline ID above 100 shows the early pages were
    // reused.
    ASSERT_GT(oldest.mediaID(), 100u) << "the storage cycled";
    const std::vector<TextInElement> texts = textRecords();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(lastText, texts.back().mediaID());
    // Fewer than the 200 written remain, so text records were removed along with the timeline.
    EXPECT_LT(texts.size(), 200u) << "old text went with the oldest timeline page";
    const std::vector<DataElement> data = _storage.dataElements(0, Interval(), 1000);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(lastData, data.back().mediaID());
    EXPECT_LT(data.size(), 200u);
    // A section whose first ID lay below the oldest kept text record would point at records that
    // are gone.
    for (const TextInSection& section : _storage.textInTrack().sections()) {
        EXPECT_GE(section.firstID, texts.front().mediaID()) << "no section reaches into cut records";
    }

    reopen();
    EXPECT_EQ(texts.size(), textRecords().size());
    EXPECT_EQ(data.size(), _storage.dataElements(0, Interval(), 1000).size());
    // After the reopen the index count for section 0 must match the data records that are actually
    // readable.
    EXPECT_EQ(data.size(), _storage.dataIndexTrack().section(0)->count);
    expectVerified();
}

TEST_F(TextInDataTracksTest, RecordsOfAnIndexedRunThatTheCycleCutInTwoAreStillFound) {
    // Small frames: the timeline spans many pages, so the storage cuts far behind the run being
    // recorded, into runs the index holds already.
    testing::KeyFrameWriter frames(_storage, 500);
    uint64_t firstData = 0;
    for (uint32_t k = 0; k < 2500; ++k) {
        const DateTime when = kStart.addSeconds(static_cast<int32_t>(k / 5));
        PagePosition indexed;
        frames.write(when, 1, indexed);
        const uint64_t id = data(when, k);
        if (firstData == 0) firstData = id;
        // A full flush every ten records puts each run of ten into the index before the storage
        // cycles.
        if (k % 10 == 9) _storage.flushAll();  // each run of ten reaches the index
    }
    const std::vector<uint64_t> stored = dataRecordIDs();
    ASSERT_FALSE(stored.empty());
    // The oldest data record left is later than the first one written, so the storage has cycled.
    ASSERT_GT(stored.front(), firstData) << "the storage cycled";
    ASSERT_GT(stored.size(), 100u) << "the cut left more than the run being recorded";
    // The index-driven lookup must return exactly the records a direct walk of the data track
    // finds.
    EXPECT_EQ(stored, idsOf(_storage.dataElements(0, Interval(), 10000)));
    reopen();
    EXPECT_EQ(stored, idsOf(_storage.dataElements(0, Interval(), 10000)));
    expectVerified();
}

TEST_F(TextInDataTracksTest, ARecordingWithoutTextDataOrPreEventFramesLeavesNoSuchTracks) {
    testing::KeyFrameWriter frames(_storage);
    // Only frames are written: no text, data or pre-event records.
    for (int32_t k = 0; k < 20; ++k) {
        PagePosition indexed;
        frames.write(kStart.addSeconds(k), 1, indexed);
    }
    reopen();
    for (PageType type : {PageType::TextIn, PageType::Data, PageType::DataIndex, PageType::PreEvent}) {
        // Each track type is named by its PageType::Length characters in the failure message.
        EXPECT_FALSE(_storage.trackRegistry().hasTrack(type)) << std::string(type.chars(), PageType::Length);
    }
    // With no data index track, the section list is empty rather than an error.
    EXPECT_TRUE(_storage.dataIndexTrack().sections().empty());
    expectVerified();
}

}  // namespace
}  // namespace vorlan
