/*
 * Exercises the Track base class through two minimal subclasses: a fixed-size timeline track of
 * 64-byte records, and an overflowable media track whose payloads follow a 64-byte header and may
 * continue on the next page. Each test formats a 64-page storage of 4 KiB pages, writes records
 * through `write`, and reads them back in one of two ways. One way gives a reader its own page
 * from `newPage` and uses `read`/`next`/`previous` with a position. The other puts a track opened
 * with `false` on a record with `seek`, then uses `current`/`next`/`previous` with a reason code.
 * Some tests create or patch page headers directly to imitate reuse or damage, then check where
 * readers stop and how `truncateAfter`/`truncateBefore` reshape the chain.
 */
#include "vorlan/tracks/Track.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/VorlanException.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/thread/Thread.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

// Small pages make page boundaries easy to reach: each page has a 128-byte header, so the first
// record sits at offset 128.
constexpr uint32_t kPageSize = 4096;
// 4096 - 128 = 3968 bytes of records, and 3968 / 64 = 62 with nothing left over, so record 62 ends
// exactly at the page's end.
constexpr uint32_t kPerPage = (kPageSize - 128) / 64;  // 62 fixed records of 64 bytes

// A fixed-size track of 64-byte records.
class FixedTrack : public Track {
public:
    // Declaring the timeline type makes this track's pages the storage's timeline track, so the
    // superblock's timeline entries follow it.
    PageType type() const override { return PageType::Timeline; }
    uint32_t itemSize() const override { return 64; }
};

// A track of variable-size records that may spill into the next page.
class SpillingTrack : public Track {
public:
    // Uses the media page type; `itemSize` is the size of the header only, and `isOverflowable`
    // lets a payload continue on the next page.
    PageType type() const override { return PageType::Media; }
    uint32_t itemSize() const override { return 64; }
    bool isOverflowable() const override { return true; }
};

// Builds a timeline record with only its ID and media type set; the tests compare records only by
// ID.
TimelineElement fixedRecord(uint64_t id) {
    TimelineElement record;
    record.setMediaID(id);
    // A kind that names no record of another track: open's check of the timeline against the
    // tracks it indexes has nothing to look up.
    record.setMediaType(2);
    return record;
}

// The storage is 8192 + 64 * 4096 = 270,336 bytes. TearDown closes both tracks without flushing
// before the storage, whether or not a test used them.
class TrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("track.kvf");
        File::create(_path, 1);
        _storage.setSize(8192 + 64ull * kPageSize);
        ASSERT_FALSE(_storage.open(_path));
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        _storage.format(parameters);
    }
    void TearDown() override {
        _fixed.close(false);
        _spilling.close(false);
        _storage.close(false);
    }

    // Writes `count` records with IDs firstID..firstID+count-1 and returns the position `write`
    // filled in for each, in order.
    std::vector<PagePosition> writeFixed(uint64_t firstID, uint32_t count) {
        std::vector<PagePosition> positions;
        for (uint32_t i = 0; i < count; ++i) {
            TimelineElement record = fixedRecord(firstID + i);
            PagePosition at;
            _fixed.write(at, record);
            positions.push_back(at);
        }
        return positions;
    }

    // Every ID a reader with its own buffer finds from `from` on.
    std::vector<uint64_t> readAll(Track& track, const PagePosition& from) {
        std::vector<uint64_t> ids;
        // The reader gets a page of its own, separate from the writer's current page.
        auto page = track.newPage();
        TimelineElement record;
        PagePosition at = from;
        // If nothing can be read at `from`, the result is empty rather than an error.
        if (!track.read(*page, at, record)) return ids;
        ids.push_back(record.mediaID());
        while (track.next(*page, at, record)) ids.push_back(record.mediaID());
        return ids;
    }

    testing::TemporaryDirectory _directory;
    std::string _path;
    FileStorage _storage;
    FixedTrack _fixed;
    SpillingTrack _spilling;
};

TEST_F(TrackTest, FixedRecordsFillPagesAndLinkThem) {
    // With a last page of 0 the track has no pages yet and starts a new chain on its first write.
    _fixed.init(&_storage, true, 0);
    EXPECT_TRUE(_fixed.isEmpty());
    const std::vector<PagePosition> positions = writeFixed(1, kPerPage + 8);
    // Record 1 is at offset 128 and record 62 at 128 + 64 * 61 = 4032, which fills page 1. Record
    // 63 opens page 2.
    EXPECT_EQ(PagePosition(1, 128), positions[0]);
    EXPECT_EQ(PagePosition(1, 128 + 64 * (kPerPage - 1)), positions[kPerPage - 1]);
    EXPECT_EQ(PagePosition(2, 128), positions[kPerPage]);
    EXPECT_FALSE(_fixed.isEmpty());

    // Page 2 holds the remaining 8 records, IDs 63..70, and links back to page 1.
    Page& last = *_fixed.currentPage();
    EXPECT_EQ(2u, last.pageNumber());
    EXPECT_EQ(8u, last.itemCount());
    EXPECT_EQ(kPerPage + 1, last.firstItemID());
    EXPECT_EQ(kPerPage + 8, last.lastItemID());
    EXPECT_EQ(1u, last.previous());
    EXPECT_EQ(2u, _storage.superBlock().lastPageNumber(PageType::Timeline));
    // The flush comes before reading so that the reader's own page sees the written headers.
    _fixed.flush();

    std::vector<uint64_t> expected;
    for (uint64_t id = 1; id <= kPerPage + 8; ++id) expected.push_back(id);
    EXPECT_EQ(expected, readAll(_fixed, positions[0]));

    // Backwards from the last record.
    auto page = _fixed.newPage();
    TimelineElement record;
    PagePosition at = positions.back();
    ASSERT_TRUE(_fixed.read(*page, at, record));
    uint32_t count = 1;
    while (_fixed.previous(*page, at, record)) ++count;
    EXPECT_EQ(kPerPage + 8, count);
    EXPECT_EQ(1u, record.mediaID());

    // The chain survives close and reopen; the writer continues after the last record.
    EXPECT_TRUE(_fixed.close(true));
    EXPECT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    // Reopened, the track is initialised on the last page the superblock names, so it can append
    // there.
    _fixed.init(&_storage, true, _storage.superBlock().lastPageNumber(PageType::Timeline));
    const std::vector<PagePosition> more = writeFixed(kPerPage + 9, 1);
    // Page 2 already holds 8 records, so the next one lands at 128 + 8 * 64 = 640.
    EXPECT_EQ(PagePosition(2, 128 + 8 * 64), more[0]);
}

TEST_F(TrackTest, PayloadLargerThanTheRoomLeftSpillsIntoTheNextPage) {
    _spilling.init(&_storage, true, 0);
    std::vector<uint8_t> payload(3000);
    // Bytes i*7 make each payload offset distinct, so the memcmp calls below show the split landed
    // at the right byte.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    MediaElement frame;
    frame.setData(payload.data());
    // The payload is 2990 data bytes plus 10 extra bytes, 3000 in all, the size the offsets below
    // assume.
    frame.setDataSize(2990);
    frame.setExtraSize(10);

    PagePosition first, second;
    frame.setMediaID(1);
    _spilling.write(first, frame);  // 128 .. 128 + 64 + 3000
    frame.setMediaID(2);
    _spilling.write(second, frame);  // header at 3192, 840 bytes of room, the rest spills
    EXPECT_EQ(PagePosition(1, 128), first);
    EXPECT_EQ(PagePosition(1, 128 + 64 + 3000), second) << "the position is on the page of the header";

    // Page 1 has 4096 - 3256 = 840 bytes after the second header, so 3000 - 840 = 2160 bytes go to
    // page 2.
    const uint32_t room = kPageSize - (128 + 64 + 3000 + 64);
    Page& spilled = *_spilling.currentPage();
    EXPECT_EQ(2u, spilled.pageNumber());
    // Page 2 holds only spilled payload and no header yet: its item count is 0 and its first item
    // starts after the spill, at 128 + 2160 = 2288.
    EXPECT_EQ(0u, spilled.itemCount());
    EXPECT_EQ(128 + 3000 - room, spilled.firstItemOffset());
    EXPECT_EQ(0, std::memcmp(spilled.buffer().at(128, 3000 - room), payload.data() + room, 3000 - room));
    _spilling.flush();

    auto page = _spilling.newPage();
    // Page 1 is read back into a separate page to check its header and the first 840 payload
    // bytes.
    page->load(1, true);
    EXPECT_EQ(2u, page->itemCount());
    EXPECT_EQ(2u, page->lastItemID());
    EXPECT_EQ(0, std::memcmp(page->buffer().at(second.offset() + 64, room), payload.data(), room));
    EXPECT_EQ(2u, page->next());

    // The next record starts after the remainder, and is the page's first.
    frame.setMediaID(3);
    frame.setDataSize(100);
    frame.setExtraSize(0);
    PagePosition third;
    _spilling.write(third, frame);
    // Record 3 starts right after the spill, at offset 2288 on page 2, and becomes that page's
    // first item.
    EXPECT_EQ(PagePosition(2, 128 + 3000 - room), third);
    EXPECT_EQ(1u, spilled.itemCount());
    EXPECT_EQ(3u, spilled.firstItemID());
}

TEST_F(TrackTest, HeaderThatDoesNotFitStartsANewPage) {
    _spilling.init(&_storage, true, 0);
    std::vector<uint8_t> payload(kPageSize);
    MediaElement frame;
    frame.setData(payload.data());
    // 4096 - 128 - 64 - 30 = 3874 bytes of data; record 1 ends at 4066, leaving 30 bytes.
    frame.setDataSize(kPageSize - 128 - 64 - 30);  // leaves 30 bytes: too few for a header
    frame.setMediaID(1);
    PagePosition first, second;
    _spilling.write(first, frame);
    frame.setDataSize(10);
    frame.setMediaID(2);
    _spilling.write(second, frame);
    // The second header needs 64 bytes but only 30 remain, so it starts page 2 rather than being
    // split.
    EXPECT_EQ(PagePosition(2, 128), second);
    auto page = _spilling.newPage();
    _spilling.flush();
    page->load(1, true);
    // Page 1 keeps one record, whose header is at 128.
    EXPECT_EQ(1u, page->itemCount());
    EXPECT_EQ(128u, page->lastItemOffset());
}

TEST_F(TrackTest, PagesNeededCountsTheNewPagesAnAppendWouldTake) {
    // Each page's record area is 4096 - 128 = 3968 bytes.
    constexpr uint32_t dataArea = kPageSize - 128;
    struct Case {
        uint32_t freeBefore;  // bytes left in the current page; dataArea + 1 for a track without one
        uint32_t header;
        uint32_t payload;
        uint32_t pages;
    };
    // Worked case: with 1000 bytes free, a 64-byte header and 936 bytes of payload take exactly
    // 1000 and need no page, while 937 need one.
    const Case cases[] = {
        {dataArea + 1, 64, 0, 1},              // an empty track starts a page
        {dataArea + 1, 64, dataArea - 64, 1},  // which takes the whole record
        {dataArea + 1, 64, dataArea - 63, 2},  // or spills once more
        {1000, 64, 936, 0},                    // fits exactly
        {1000, 64, 937, 1},                    // spills
        {1000, 64, dataArea, 1},               // spills a whole page
        {40, 64, 0, 1},                        // the header starts a page
        {40, 64, dataArea - 64, 1},
        {40, 64, dataArea - 63, 2},  // and the payload overfills it
        {40, 40, 0, 0},              // a record as small as the room left
    };
    std::vector<uint8_t> payload(kPageSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.freeBefore << " free, " << c.header << " + " << c.payload);
        // A fresh track per case, on the same storage, so each case starts from its own state.
        SpillingTrack track;
        track.init(&_storage, true, 0);
        // The filler's header plus payload take dataArea - freeBefore bytes, leaving freeBefore
        // free. When freeBefore is dataArea + 1 no filler is written and the track has no page at
        // all.
        if (c.freeBefore <= dataArea) {
            MediaElement filler;
            filler.setData(payload.data());
            filler.setDataSize(dataArea - 64 - c.freeBefore);
            filler.setMediaID(1);
            PagePosition at;
            track.write(at, filler);
        }
        EXPECT_EQ(c.pages, track.pagesNeededFor(c.header, c.payload));
        // Closed without flushing, so one case's pages do not carry over into the next.
        track.close(false);
    }
}

TEST_F(TrackTest, RecordsTooLargeForTwoPagesAreRefusedWhole) {
    _spilling.init(&_storage, true, 0);
    std::vector<uint8_t> payload(2 * kPageSize);
    MediaElement frame;
    frame.setData(payload.data());
    // The payload alone is a whole page, 4096 bytes, with its 64-byte header on top.
    frame.setDataSize(kPageSize);
    frame.setMediaID(1);
    PagePosition at;
    try {
        _spilling.write(at, frame);
        FAIL() << "written";
    } catch (const VorlanException& e) {
        // The refusal is a VorlanException with the WriteError code.
        EXPECT_EQ(VorlanError::WriteError, e.code());
    }
    // Nothing of the record may remain: the track is still empty and the superblock has no media
    // track.
    EXPECT_TRUE(_spilling.isEmpty());
    EXPECT_FALSE(_storage.superBlock().hasTrack(PageType::Media));
}

TEST_F(TrackTest, AReaderFollowsAGrowingTrack) {
    _fixed.init(&_storage, true, 0);
    const std::vector<PagePosition> positions = writeFixed(1, 3);
    auto page = _fixed.newPage();
    TimelineElement record;
    PagePosition at = positions[0];
    // The reader's page copies the writer's current page instead of loading it from the file.
    ASSERT_TRUE(_fixed.read(*page, at, record));
    EXPECT_TRUE(page->isCopied()) << "a writer holds the page";
    ASSERT_TRUE(_fixed.next(*page, at, record));
    ASSERT_TRUE(_fixed.next(*page, at, record));
    EXPECT_EQ(3u, record.mediaID());
    // At the live end `next` returns false but keeps the position, so a later call can go on.
    EXPECT_FALSE(_fixed.next(*page, at, record)) << "nothing more yet";

    writeFixed(4, 1);
    ASSERT_TRUE(_fixed.next(*page, at, record)) << "the reader sees the appended record";
    EXPECT_EQ(4u, record.mediaID());

    // Across a page boundary.
    writeFixed(5, kPerPage);
    uint64_t last = record.mediaID();
    while (_fixed.next(*page, at, record)) {
        EXPECT_EQ(last + 1, record.mediaID());
        last = record.mediaID();
    }
    // 62 + 4 = 66 is the last ID reached, on page 2.
    EXPECT_EQ(kPerPage + 4, last);
    EXPECT_EQ(2u, at.pageNumber());
}

TEST_F(TrackTest, AReaderOnAnotherThreadFollowsTheWriter) {
    _fixed.init(&_storage, true, 0);
    // Record 1 exists before the reader starts, so its first `read` at (1, 128) succeeds.
    writeFixed(1, 1);
    constexpr uint64_t kTotal = 400;
    std::atomic<bool> writerDone{false};
    struct Reader : Thread {
        Reader(Track& track, std::atomic<bool>& done) : Thread("reader"), _track(track), _done(done) {}
        void run() override {
            auto page = _track.newPage();
            TimelineElement record;
            PagePosition at(1, 128);
            if (!_track.read(*page, at, record)) return;
            ids.push_back(record.mediaID());
            while (ids.size() < kTotal) {
                // The writer's done flag is read before `next`. A failing `next` after the flag
                // was seen true means the writer had finished, so stopping loses no record.
                const bool finished = _done.load();
                if (_track.next(*page, at, record)) {
                    ids.push_back(record.mediaID());
                } else if (finished) {
                    break;  // nothing came after the writer ended
                } else {
                    std::this_thread::yield();
                }
            }
        }
        Track& _track;
        std::atomic<bool>& _done;
        std::vector<uint64_t> ids;
    } reader(_fixed, writerDone);
    reader.start();
    // 399 more records give 400 in all, spread over seven pages.
    writeFixed(2, kTotal - 1);
    writerDone.store(true);
    // Joining before the checks means the reader's vector is complete and no longer changing.
    reader.join();
    ASSERT_EQ(kTotal, reader.ids.size());
    for (uint64_t i = 0; i < kTotal; ++i) ASSERT_EQ(i + 1, reader.ids[i]);
}

TEST_F(TrackTest, ASuccessorReusedForOtherDataIsReportedOverwritten) {
    _fixed.init(&_storage, true, 0);
    // 64 records: page 1 holds IDs 1..62 and page 2 holds 63 and 64.
    const std::vector<PagePosition> positions = writeFixed(1, kPerPage + 2);
    _fixed.flush();
    EXPECT_TRUE(_fixed.close(true));

    // Page 2 is re-created by someone else: same number, another stamp.
    {
        Page reused(&_storage.superBlock(), &_storage.pageCache());
        // A new page 2 with a different stamp, whose header IDs still match the follow-on of page
        // 1. Only the stamp shows it is not the page page 1 links to.
        reused.create(PageType::Timeline, 2, 64, 1, 0x5555, nullptr);
        reused.setItemCount(1);
        reused.setFirstItemID(kPerPage + 1);
        reused.setLastItemID(kPerPage + 1);
        reused.flush();
    }
    FixedTrack reader;
    reader.init(&_storage, false, 1);
    // The reader is put on ID 62, the last record of page 1, so its next step must cross the
    // broken link.
    ASSERT_TRUE(reader.seek(positions[kPerPage - 1]));
    TimelineElement record;
    int reason = 0;
    ASSERT_TRUE(reader.current(record, reason));
    EXPECT_FALSE(reader.next(record, reason));
    // The step is refused as overwritten, not as end, because page 2 exists but is not the one
    // linked.
    EXPECT_EQ(Track::ReasonOverwritten, reason);

    auto page = reader.newPage();
    PagePosition at = positions[kPerPage - 1];
    ASSERT_TRUE(reader.read(*page, at, record));
    // A reader with its own page also stops at the same link.
    EXPECT_FALSE(reader.next(*page, at, record));

    // A finished track ends with reason 1.
    FixedTrack finished;
    finished.init(&_storage, false, 1);
    ASSERT_TRUE(finished.seek(positions[0]));
    // Going back from record 1 reaches the start of the chain, which counts as end rather than
    // overwritten.
    EXPECT_FALSE(finished.previous(record, reason));
    EXPECT_EQ(Track::ReasonEnd, reason);
    reader.close(false);
    finished.close(false);
}

TEST_F(TrackTest, ALinkIntoAPageOfAnotherTypeIsNotFollowed) {
    _fixed.init(&_storage, true, 0);
    const std::vector<PagePosition> positions = writeFixed(1, 3);
    // A media page whose stamp the timeline page's link names, as if the link had been forged.
    Page other(&_storage.superBlock(), &_storage.pageCache());
    // A media page numbered 5, created with the timeline page's checksum, so its back link names
    // the timeline page.
    other.create(PageType::Media, 5, 64, 1, _fixed.currentPage()->checksum(), nullptr);
    other.setItemCount(1);
    other.setFirstItemID(10);
    other.setLastItemID(10);
    other.flush();
    {
        // The writer's current page is shared with readers, so its links are changed under the
        // page's mutex.
        vorlan::MutexLock lock(_fixed.currentPage()->mutex());
        _fixed.currentPage()->setNext(5);
        _fixed.currentPage()->setNextChecksum(other.checksum());
    }
    other.release();
    auto reader = _fixed.newPage();
    TimelineElement record;
    PagePosition at = positions[2];
    ASSERT_TRUE(_fixed.read(*reader, at, record));
    // The stamps match, but the page type is wrong, so the reader must not step onto page 5.
    EXPECT_FALSE(_fixed.next(*reader, at, record));
    EXPECT_EQ(positions[2], at) << "the position stays on the last good record";
}

TEST_F(TrackTest, AReaderTrackEndsAtTheLiveEndAndGoesOnWhenTheWriterDoes) {
    _fixed.init(&_storage, true, 0);
    writeFixed(1, 2);
    FixedTrack reader;
    reader.init(&_storage, false, 1);
    // This reader is opened on page 1 and starts at record 1 of 2.
    ASSERT_TRUE(reader.seek(PagePosition(1, 128)));
    TimelineElement record;
    int reason = 0;
    ASSERT_TRUE(reader.next(record, reason));
    EXPECT_FALSE(reader.next(record, reason));
    EXPECT_EQ(Track::ReasonEnd, reason);
    // A repeated `next` at the end gives the same answer and does not advance.
    EXPECT_FALSE(reader.next(record, reason)) << "asked again, still nothing";
    writeFixed(3, 1);
    // Once record 3 is written, the same reader continues without a new seek.
    ASSERT_TRUE(reader.next(record, reason));
    EXPECT_EQ(3u, record.mediaID());
    reader.close(false);
}

// The writer links a new page before it writes the page's first record. A reader that asks at
// that moment, however often, hears "end for now", never "overwritten", and then reads on.
TEST_F(TrackTest, AReaderAskingAgainAndAgainAtAPageNotYetFilledHearsTheEnd) {
    _fixed.init(&_storage, true, 0);
    const std::vector<PagePosition> positions = writeFixed(1, kPerPage);
    // Page 2 is linked but empty, the state between linking a page and writing its first record.
    Page* linked = _fixed.appendPage(nullptr);  // returns holding the new page's mutex
    // The mutex is released so the reader can inspect the new page.
    linked->mutex().unlock();
    ASSERT_EQ(0u, linked->itemCount());

    FixedTrack reader;
    // The reader starts on page 1 at record 62, right before the empty page.
    reader.init(&_storage, false, positions.back().pageNumber());
    ASSERT_TRUE(reader.seek(positions.back()));
    TimelineElement record;
    // More times than the storage has pages: asking again is not a walk round a loop.
    for (uint32_t ask = 0; ask < 3 * _storage.pageCount(); ++ask) {
        int reason = 0;
        ASSERT_FALSE(reader.next(record, reason)) << "ask " << ask;
        ASSERT_EQ(Track::ReasonEnd, reason) << "ask " << ask;
    }
    // Record 63, the page's first, is now written and the reader must reach it.
    writeFixed(kPerPage + 1, 1);
    int reason = 0;
    ASSERT_TRUE(reader.next(record, reason));
    EXPECT_EQ(kPerPage + 1, record.mediaID());
    reader.close(false);
}

TEST_F(TrackTest, AWritersCursorStaysOnItsCurrentPage) {
    _fixed.init(&_storage, true, 0);
    writeFixed(1, kPerPage + 2);
    // A writer's track may only be positioned on the page it is writing, page 2 here.
    EXPECT_FALSE(_fixed.seek(PagePosition(1, 128))) << "another page than the one being written";
    ASSERT_TRUE(_fixed.seek(PagePosition(2, 128)));
    TimelineElement record;
    int reason = 0;
    // Going back from page 2's first record stops with end instead of loading page 1.
    EXPECT_FALSE(_fixed.previous(record, reason));
    EXPECT_EQ(Track::ReasonEnd, reason);
    EXPECT_EQ(2u, _fixed.currentPage()->pageNumber());
    // The writer's own append point is unchanged: after IDs 63 and 64, at 128 + 2 * 64 = 256.
    EXPECT_EQ(PagePosition(2, 128 + 2 * 64), writeFixed(kPerPage + 3, 1)[0]);
}

TEST_F(TrackTest, WritingAfterCloseRaises) {
    _fixed.init(&_storage, true, 0);
    writeFixed(1, 1);
    EXPECT_TRUE(_fixed.close(true));
    TimelineElement record = fixedRecord(2);
    PagePosition at;
    // The closed track refuses the write by throwing.
    EXPECT_THROW(_fixed.write(at, record), VorlanException);
}

TEST_F(TrackTest, TruncateAfterOnVariableRecordsKeepsWholeRecords) {
    _spilling.init(&_storage, true, 0);
    std::vector<uint8_t> payload(700, 0x5A);
    MediaElement frame;
    frame.setData(payload.data());
    frame.setDataSize(700);
    // Each record takes 64 + 700 = 764 bytes, so the headers sit at 128, 892 and 1656.
    std::vector<PagePosition> positions;
    for (uint64_t id = 1; id <= 3; ++id) {
        frame.setMediaID(id);
        PagePosition at;
        _spilling.write(at, frame);
        positions.push_back(at);
    }
    MediaElement scratch;
    // Keeps records up to ID 2; the scratch record is used to read headers while searching.
    _spilling.truncateAfter(2, scratch);
    Page& page = *_spilling.currentPage();
    EXPECT_EQ(2u, page.itemCount());
    EXPECT_EQ(2u, page.lastItemID());
    // The last item is now record 2's header at 892, so its 700-byte payload stays counted.
    EXPECT_EQ(positions[1].offset(), page.lastItemOffset());
    // The next record goes after record 2's payload, not into it.
    frame.setMediaID(4);
    PagePosition at;
    _spilling.write(at, frame);
    // Record 4 goes to 1656, right after record 2's payload, where record 3 used to be.
    EXPECT_EQ(positions[2], at);
}

TEST_F(TrackTest, TruncateAfterCutsTheBackOfTheChain) {
    _fixed.init(&_storage, true, 0);
    // 62 + 5 = 67 records: page 1 holds IDs 10..71 and page 2 holds 72..76.
    writeFixed(10, kPerPage + 5);  // IDs 10 .. 76; page 2 starts at 72
    const uint32_t freeBefore = _storage.freePageCount();
    TimelineElement scratch;

    _fixed.truncateAfter(73, scratch);  // inside the last page
    Page& last = *_fixed.currentPage();
    EXPECT_EQ(2u, last.pageNumber());
    EXPECT_EQ(2u, last.itemCount());
    EXPECT_EQ(73u, last.lastItemID());
    // Page 2 keeps IDs 72 and 73, so its last item starts at 128 + 64 = 192.
    EXPECT_EQ(128u + 64, last.lastItemOffset());

    // IDs 10..40 stay on page 1, 31 records. Page 2 is freed (one more free page), page 1 loses
    // its next link and is again the track's last page.
    _fixed.truncateAfter(40, scratch);  // page 2 goes, page 1 is cut
    EXPECT_EQ(1u, _fixed.currentPage()->pageNumber());
    EXPECT_EQ(31u, _fixed.currentPage()->itemCount());
    EXPECT_EQ(0u, _fixed.currentPage()->next());
    EXPECT_EQ(1u, _storage.superBlock().lastPageNumber(PageType::Timeline));
    EXPECT_EQ(freeBefore + 1, _storage.freePageCount());

    // The next record follows the last kept one.
    const std::vector<PagePosition> more = writeFixed(41, 1);
    // The append point follows the 31 kept records: 128 + 31 * 64 = 2112.
    EXPECT_EQ(PagePosition(1, 128 + 31 * 64), more[0]);

    // Every record has an ID above 5, so the track is deleted and the superblock loses it.
    _fixed.truncateAfter(5, scratch);  // below the first record: the whole track goes
    EXPECT_FALSE(_storage.superBlock().hasTrack(PageType::Timeline));
    EXPECT_TRUE(_fixed.isEmpty());
}

TEST_F(TrackTest, TruncateAfterLeavesAnEmptyFirstPageEmpty) {
    _fixed.init(&_storage, true, 0);
    writeFixed(10, 3);
    TimelineElement scratch;
    // Of IDs 10..12 only 10 is kept, one record on the single page.
    _fixed.truncateAfter(10, scratch);
    EXPECT_EQ(1u, _fixed.currentPage()->itemCount());
    // Only the first page, cut to nothing but its first record kept: a cut below it deletes.
    _fixed.truncateAfter(9, scratch);
    EXPECT_FALSE(_storage.superBlock().hasTrack(PageType::Timeline));
}

TEST_F(TrackTest, TruncateBeforeCutsTheFrontOfTheChain) {
    _fixed.init(&_storage, true, 0);
    // 2 * 62 + 5 = 129 records: IDs 1..62, 63..124 and 125..129 on pages 1, 2 and 3.
    writeFixed(1, 2 * kPerPage + 5);  // three pages
    TimelineElement scratch;
    // No record is below ID 1, so nothing changes and the call reports false.
    EXPECT_FALSE(_fixed.truncateBefore(1, scratch)) << "nothing below the first record";
    EXPECT_EQ(1u, _storage.trackRegistry().find(PageType::Timeline)->firstPage());

    const uint32_t freeBefore = _storage.freePageCount();
    // Cutting below ID 65 frees page 1 and drops IDs 63 and 64 from page 2, which keeps 62 - 2 =
    // 60 records.
    EXPECT_TRUE(_fixed.truncateBefore(kPerPage + 3, scratch));
    const TrackListItem item = *_storage.trackRegistry().find(PageType::Timeline);
    EXPECT_EQ(2u, item.firstPage());
    EXPECT_EQ(freeBefore + 1, _storage.freePageCount());
    Page* first = _fixed.loadFirstPage();
    ASSERT_NE(nullptr, first);
    // The new first page no longer links backwards; its previous link and that link's checksum are
    // cleared.
    EXPECT_EQ(0u, first->previous());
    EXPECT_EQ(0u, first->previousChecksum());
    EXPECT_EQ(kPerPage + 3, first->firstItemID());
    EXPECT_EQ(kPerPage - 2, first->itemCount());
    // The registry's stored checksum for the first page must match the page as it now is.
    EXPECT_EQ(item.firstPageChecksum(), first->checksum());

    // Readers start at the new first record.
    EXPECT_EQ(kPerPage + 3, readAll(_fixed, PagePosition(2, first->firstItemOffset())).front());

    // A limit above every ID removes all pages and the track.
    EXPECT_TRUE(_fixed.truncateBefore(UINT64_MAX, scratch));
    EXPECT_FALSE(_storage.superBlock().hasTrack(PageType::Timeline));
}

TEST_F(TrackTest, InitOnAnEmptyLastPageWritesAt128) {
    {
        Page empty(&_storage.superBlock(), &_storage.pageCache());
        // A page with no records is created and registered as the timeline track's last page, as
        // if a page had been linked but not yet written.
        const uint32_t number = _storage.allocatePage(PageType::Timeline);
        empty.create(PageType::Timeline, number, 64, 0, 0, nullptr);
        _storage.updateTrackLast(PageType::Timeline, number, empty.checksum());
        _storage.flushPage(&empty);
    }
    _fixed.init(&_storage, true, _storage.superBlock().lastPageNumber(PageType::Timeline));
    EXPECT_TRUE(_fixed.isEmpty());
    // Writing on that empty page starts at its first record offset, 128.
    EXPECT_EQ(PagePosition(1, 128), writeFixed(1, 1)[0]);
}

TEST_F(TrackTest, DamagedHeadersEndReadingWithoutStrayReads) {
    _fixed.init(&_storage, true, 0);
    // Four records fill offsets 128..383 of page 1.
    const std::vector<PagePosition> positions = writeFixed(1, 4);
    {
        Page* page = _fixed.currentPage();
        vorlan::MutexLock lock(page->mutex());
        // The header now claims records as far as offset 8192, beyond the 4096-byte page.
        page->setLastItemOffset(kPageSize + 4096);  // points outside the page
    }
    // The header now claims records up to beyond the page: stepping there ends in false.
    auto reader = _fixed.newPage();
    TimelineElement record;
    // Offset 4032 is the last 64-byte slot. Only four records exist, but the damaged header claims
    // this slot, so reading it succeeds.
    PagePosition at(1, kPageSize - 64);
    ASSERT_TRUE(_fixed.read(*reader, at, record));
    // A step from the last slot would leave the page, so it fails and the position stays where it
    // was.
    EXPECT_FALSE(_fixed.next(*reader, at, record));
    EXPECT_EQ(PagePosition(1, kPageSize - 64), at);
    // A record at 4088 would run 56 bytes past the page end, so it cannot be read.
    at = PagePosition(1, kPageSize - 8);
    EXPECT_FALSE(_fixed.read(*reader, at, record));
    int reason = 0;
    ASSERT_TRUE(_fixed.seek(PagePosition(1, kPageSize - 64)));
    EXPECT_FALSE(_fixed.next(record, reason));
    // The cursor path gives the same damage as overwritten, not as end.
    EXPECT_EQ(Track::ReasonOverwritten, reason);
    (void)positions;
}

}  // namespace
}  // namespace vorlan

namespace vorlan {
namespace {

TEST_F(TrackTest, IteratorWalksTheTrackBothWays) {
    // Before anything is written the timeline track does not exist: `first` fails and the position
    // stays null.
    TrackIterator missing(_storage, PageType::Timeline);
    EXPECT_FALSE(missing.first());
    EXPECT_EQ(PagePosition(), missing.position());

    _fixed.init(&_storage, true, 0);
    // 65 records: IDs 1..62 on page 1 and 63..65 on page 2.
    writeFixed(1, kPerPage + 3);
    TrackIterator iterator(_storage, PageType::Timeline);
    TimelineElement record;
    ASSERT_TRUE(iterator.first());
    uint64_t expected = 1;
    do {
        ASSERT_TRUE(iterator.read(record));
        EXPECT_EQ(expected++, record.mediaID());
    } while (iterator.next());
    // All 65 records were read in order, so the expected ID reached 66.
    EXPECT_EQ(kPerPage + 4, expected);
    EXPECT_EQ(PagePosition(), iterator.position()) << "past the end";

    ASSERT_TRUE(iterator.last());
    ASSERT_TRUE(iterator.read(record));
    EXPECT_EQ(kPerPage + 3, record.mediaID());
    uint32_t count = 1;
    while (iterator.previous()) ++count;
    // Walking back from ID 65 visits all 65 records.
    EXPECT_EQ(kPerPage + 3, count);

    // Page 999 is beyond the 64-page storage, and offset 100 falls inside the 128-byte header, so
    // both seeks are refused.
    EXPECT_FALSE(iterator.seek(PagePosition(999, 128))) << "beyond the storage";
    EXPECT_FALSE(iterator.seek(PagePosition(1, 100))) << "inside the header";
    ASSERT_TRUE(iterator.seek(PagePosition(2, 128 + 64)));
    ASSERT_TRUE(iterator.read(record));
    // Offset 192 on page 2 is its second slot, ID 64, that is kPerPage + 2.
    EXPECT_EQ(kPerPage + 2, record.mediaID());
}

}  // namespace
}  // namespace vorlan
