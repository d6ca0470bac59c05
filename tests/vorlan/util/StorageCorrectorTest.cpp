// What a correcting open makes of a storage that an interrupted recording (or damage behind the
// engine's back) left inconsistent: a small storage recorded through the engine is damaged, opened
// with correction, and must then verify, pass the check that a check-only open runs, keep what it
// can still name, hand out no item ID that a track holds, and report what it changed. A check-only
// open of a damaged storage refuses it without writing a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/FileStorage.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/PageLayout.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/util/StorageCorruptChecker.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan {
namespace {

using testing::RecordedStorage;
using testing::TemporaryDirectory;

// The number of frames the recorded storage holds; mediaIDs also stops after ten times this many,
// so a media chain that links back into itself still ends the walk.
constexpr uint32_t kFrames = 300;
// The open modes the tests pass: a Check open refuses a damaged storage, while Correct and Recover
// repair it; Recover also indexes frames the timeline had not reached, as the recovery lines
// checked below show.
constexpr int32_t kCheck = StorageOpenParameter::Check;
constexpr int32_t kCorrect = StorageOpenParameter::Correct;
constexpr int32_t kRecover = StorageOpenParameter::Recover;

// Matches a substring anywhere in a line, so a line that goes on after "delete track: TIML" still
// counts; an empty list gives false.
bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Each line goes on its own indented row, so a failure message shows every correction line; no
// lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

// The newest record's media ID, or 0 when last() or read() fails; the tests compare that 0 as
// "nothing indexed".
uint64_t lastTimelineID(Storage& storage) {
    TrackIterator timeline(storage, PageType::Timeline);
    TimelineElement newest;
    return timeline.last() && timeline.read(newest) ? newest.mediaID() : 0;
}

// Oldest to newest, as first() and next() walk the chain; the walk stops at the first frame that
// cannot be read, so the IDs after a break in the chain are left out.
std::vector<uint64_t> mediaIDs(Storage& storage) {
    std::vector<uint64_t> ids;
    MediaTrackIterator frames(storage);
    MediaElement frame;
    for (bool more = frames.first(); more && ids.size() <= 10 * kFrames; more = frames.next()) {
        if (!frames.read(frame)) break;
        ids.push_back(frame.mediaID());
    }
    return ids;
}

// The newest item ID any track that holds recording names in its last page's header.
uint64_t newestIDOfAnyTrack(Storage& storage) {
    // Starting from 0, a registry that lists only Log and Info tracks yields 0, which any counter
    // passes.
    uint64_t newest = 0;
    for (const TrackListItem& item : storage.trackRegistry().items()) {
        // Log and Info are skipped, so only the tracks that hold recording are compared against
        // the item ID counter.
        if (item.type() == PageType::Log || item.type() == PageType::Info) continue;
        Page page(&storage.superBlock(), &storage.pageCache());
        // Only the header is read; a track's last page holds its newest items, so its lastItemID
        // is the newest ID of the whole track.
        page.loadHeader(item.lastPage(), true);
        newest = std::max(newest, page.lastItemID());
    }
    return newest;
}

// Every test damages its own copy of one recorded storage and opens that copy; the recorded
// original is never opened for writing.
class StorageCorrectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorded storage is rebuilt for each test, so one test's edits cannot reach another.
        _recorded = std::make_unique<RecordedStorage>(_directory.file("recorded.kvf"), kFrames);
        // Page numbers in chain order, front first: index 0 is the track's first page and back()
        // its last.
        _media = RecordedStorage::chain(_recorded->path(), PageType::Media);
        _timeline = RecordedStorage::chain(_recorded->path(), PageType::Timeline);
        // More than four media pages, so the cases can cut the front, pick a page in the middle
        // and still keep a tail.
        ASSERT_GT(_media.size(), 4u);
        ASSERT_GT(_timeline.size(), 1u) << "the cases below need a timeline of two pages";
    }

    // A fresh copy of the recorded storage.
    std::string copy(const std::string& name) {
        // Overwriting matters for the tests that copy to the same name once per case, where each
        // case must start undamaged.
        const std::string path = _directory.file(name);
        std::filesystem::copy_file(_recorded->path(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // Changes the storage at `path` through the engine's own track list and super block, as an
    // interrupted session would have left them, and closes it without flushing anything else.
    static void edit(const std::string& path, const std::function<void(Storage&)>& change) {
        FileStorage storage;
        // The copy must still pass a check-only open before the change; an ASSERT here leaves only
        // edit, but the test is still marked failed.
        ASSERT_TRUE(storage.open(path, false, kCheck));
        change(storage);
        // The track list changes live in the super block, so committing it is what puts them on
        // the device.
        storage.superBlock().commit();
        // Dropping the cached pages before the close keeps any page the change loaded or touched
        // from reaching the device.
        storage.pageCache().clear();
        ASSERT_TRUE(storage.close(false));
    }

    // Writes a 32-bit value straight into the file at the page's offset plus the PageLayout field
    // offset, without opening the storage.
    static void setHeader(const std::string& path, uint32_t page, uint32_t field, uint32_t value) {
        RecordedStorage::patchUInt32(path, RecordedStorage::pageOffset(page) + field, value);
    }

    // Reads the same way, so the tests can take values from the undamaged header before they
    // damage it.
    static uint32_t headerOf(const std::string& path, uint32_t page, uint32_t field) {
        return RecordedStorage::readUInt32(path, RecordedStorage::pageOffset(page) + field);
    }

    // Rewrites the record of a fixed size at `offset` of `page` with the engine's record code.
    template <typename Record>
    static void editRecord(const std::string& path, uint32_t page, uint32_t offset,
                           const std::function<void(Record&)>& change) {
        // The whole file is read and Record::Size bytes from the page offset plus `offset` are
        // sliced out; the record must lie inside the file.
        const std::vector<uint8_t> file = RecordedStorage::contents(path);
        std::vector<uint8_t> bytes(
            file.begin() + static_cast<std::ptrdiff_t>(RecordedStorage::pageOffset(page) + offset),
            file.begin() +
                static_cast<std::ptrdiff_t>(RecordedStorage::pageOffset(page) + offset + Record::Size));
        Buffer buffer(bytes.data(), Record::Size, ByteOrder::LittleEndian);
        Record record;
        // Reading the record and writing it back with the engine's own code keeps every field the
        // change leaves alone as it was.
        record.read(buffer, 0);
        change(record);
        record.write(buffer, 0);
        RecordedStorage::patch(path, RecordedStorage::pageOffset(page) + offset, bytes);
    }

    // A lambda cannot deduce Record for the std::function parameter, so this named form spares the
    // callers the template argument.
    static void editTimelineRecord(const std::string& path, uint32_t page, uint32_t offset,
                                   const std::function<void(TimelineElement&)>& change) {
        editRecord<TimelineElement>(path, page, offset, change);
    }

    // What every corrected storage must satisfy while it is open: it verifies, passes the check a
    // check-only open runs, and hands out no item ID that a track holds.
    static void expectSound(Storage& storage, const std::string& what) {
        const std::optional<StorageFault> fault = StorageVerifier(storage).verify();
        EXPECT_FALSE(fault.has_value()) << what << ": " << fault->text();
        EXPECT_TRUE(StorageCorruptChecker(storage).check()) << what << ": a check-only open would refuse it";
        // The counter must be strictly above the newest ID, so the next ID handed out is one no
        // track holds yet.
        EXPECT_GT(storage.itemIDCounter(), newestIDOfAnyTrack(storage)) << what;
    }

    // ... and after it was closed: a check-only open (the file storage's own) takes it.
    static void expectOpensForCheck(const std::string& path, const std::string& what) {
        // A plain open is the check-only one, the same mode the refusals below use.
        FileStorage storage;
        EXPECT_TRUE(storage.open(path)) << what << ": refused by a check-only open after the correction";
        storage.close(false);
    }

    TemporaryDirectory _directory;
    std::unique_ptr<RecordedStorage> _recorded;
    std::vector<uint32_t> _media;
    std::vector<uint32_t> _timeline;
};

// With the media track removed no frame remains, so the correction deletes the tracks that index
// frames and ends its lines with "empty".
TEST_F(StorageCorrectorTest, WithoutRecordedFramesEveryDataTrackGoesAndEmptyIsLogged) {
    const std::string path = copy("no-frames.kvf");
    edit(path, [](Storage& storage) { storage.removeTrack(PageType::Media); });

    FileStorage storage;
    // With the storage log on, the correction lines are also written as log messages, which the
    // checks further down read.
    storage.setStorageLogEnabled(true);
    ASSERT_TRUE(storage.open(path, false, kCorrect));

    const std::vector<std::string> lines = storage.correctionLines();
    EXPECT_TRUE(anyLineHas(lines, "delete track: TIML")) << joined(lines);
    EXPECT_TRUE(anyLineHas(lines, "delete track: RTBL")) << joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("empty", lines.back());
    // Media is absent as well, since the edit removed it before the correction ran.
    for (const PageType& type : {PageType::Timeline, PageType::RecordingTable, PageType::Media}) {
        EXPECT_FALSE(storage.trackRegistry().find(type).has_value()) << StorageFault::typeText(type);
    }
    std::vector<std::string> logged;
    for (const LogTrack::Message& message : storage.logMessages()) logged.push_back(message.text);
    EXPECT_TRUE(anyLineHas(logged, "[CORRECTION] empty")) << joined(logged);
    EXPECT_TRUE(anyLineHas(logged, "[CORRECTION] delete track: TIML")) << joined(logged);
    // The log's own page may take one of them again.
    const uint32_t logPage = storage.trackRegistry().find(PageType::Log)->firstPage();
    // Every former timeline page is free again, apart from one the log may have taken since.
    for (uint32_t page : _timeline) {
        EXPECT_TRUE(page == logPage || storage.freePageAllocator().isFree(page)) << page;
    }
    // Although no track holds them any more, the recorded IDs are not handed out again: the
    // counter stays above the last one recorded.
    EXPECT_GT(storage.itemIDCounter(), _recorded->lastItemID())
        << "the IDs the timeline used are not handed out again";
    expectSound(storage, "emptied");
    ASSERT_TRUE(storage.close(true));
    expectOpensForCheck(path, "emptied");
}

// The super block still names _media[0] as the first page, while its successor now says it has no
// predecessor; the correction moves the first page on and frees the old one.
TEST_F(StorageCorrectorTest, ARecycledFirstMediaPageGivesWayToItsSuccessor) {
    const std::string path = copy("recycled-first.kvf");
    // The cut of the front reached the successor's header but not the track list.
    setHeader(path, _media[1], PageLayout::Previous, 0);
    // The invalid checksum goes with the zero link, so the successor's header reads as a page with
    // no predecessor at all.
    setHeader(path, _media[1], PageLayout::PreviousChecksum, Page::InvalidPageChecksum);

    FileStorage storage;
    ASSERT_TRUE(storage.open(path, false, kCorrect));
    const std::vector<std::string> lines = storage.correctionLines();
    EXPECT_TRUE(anyLineHas(lines, "MDEA Type First Recovery")) << joined(lines);
    EXPECT_TRUE(
        anyLineHas(lines, std::to_string(_media[0]) + " -> " + std::to_string(_media[1]) + " recover"))
        << joined(lines);
    ASSERT_TRUE(storage.trackRegistry().find(PageType::Media).has_value());
    EXPECT_EQ(_media[1], storage.trackRegistry().find(PageType::Media)->firstPage());
    EXPECT_TRUE(storage.freePageAllocator().isFree(_media[0]));
    const std::vector<uint64_t> ids = mediaIDs(storage);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(_recorded->lastItemID(), ids.back()) << "only the front goes";
    expectSound(storage, "recycled first page");
    ASSERT_TRUE(storage.close(true));
    expectOpensForCheck(path, "recycled first page");
}

TEST_F(StorageCorrectorTest, ATimelineCutInsideItsLastPageStaysCutAfterTheClose) {
    const std::string path = copy("cut-in-last-timeline-page.kvf");
    // The media chain holds only from a page whose first frame the timeline's last page indexes,
    // so the timeline loses its front inside the page it is still writing.
    const uint32_t lastTimelineFirstID = headerOf(path, _timeline.back(), PageLayout::FirstItemID);
    // Skips empty media pages and those whose first ID the timeline's last page may still index;
    // if that page starts at ID 280, the walk stops at the first page starting at 282 or above,
    // and never reaches the last page.
    size_t from = 0;
    while (from + 1 < _media.size() &&
           (headerOf(path, _media[from], PageLayout::ItemCount) == 0 ||
            headerOf(path, _media[from], PageLayout::FirstItemID) <= lastTimelineFirstID + 1)) {
        ++from;
    }
    ASSERT_LT(from + 1, _media.size()) << "a media page after the timeline's last page begins";
    // The first frame the cut media chain keeps; the timeline must begin exactly there once it is
    // corrected.
    const uint32_t firstKeptID = headerOf(path, _media[from], PageLayout::FirstItemID);
    // Unlinking the page from its predecessor makes the chain hold only from this page on.
    setHeader(path, _media[from], PageLayout::Previous, 0);
    setHeader(path, _media[from], PageLayout::PreviousChecksum, Page::InvalidPageChecksum);

    {
        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, kCorrect));
        const std::vector<std::string> lines = storage.correctionLines();
        // The timeline's records before the first kept frame are cut inside the page it is still
        // writing.
        EXPECT_TRUE(anyLineHas(lines, "timeline truncate before " + std::to_string(firstKeptID)))
            << joined(lines);
        expectSound(storage, "timeline cut in its last page");
        ASSERT_TRUE(storage.close(true));
    }
    expectOpensForCheck(path, "timeline cut in its last page");
    // A separate read-only open shows what the close wrote, not what the correcting open still
    // held in memory.
    FileStorage reopened;
    ASSERT_TRUE(reopened.openReadOnly(path));
    TrackIterator timeline(reopened, PageType::Timeline);
    TimelineElement oldest;
    ASSERT_TRUE(timeline.first() && timeline.read(oldest));
    EXPECT_EQ(firstKeptID, oldest.mediaID()) << "the records the cut took stay gone";
    // The cut leaves the timeline on one page: its former last page is now also its first.
    EXPECT_EQ(_timeline.back(), reopened.trackRegistry().find(PageType::Timeline)->firstPage());
    reopened.close(false);
}

TEST_F(StorageCorrectorTest, ATrackListedWithoutPagesGoesAndTheStorageOpensAfterwards) {
    const std::string path = copy("track-without-pages.kvf");
    // Both ends set to page 0 leave the recording table listed with no pages.
    edit(path, [](Storage& storage) {
        storage.superBlock().updateTrackFirst(PageType::RecordingTable, 0, 0);
        storage.superBlock().updateTrackLast(PageType::RecordingTable, 0, 0);
    });
    {
        // The refused storage goes out of scope before the correcting open of the same file
        // begins.
        FileStorage refused;
        EXPECT_FALSE(refused.open(path)) << "a check-only open refuses a track that names page 0";
    }

    {
        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, kCorrect));
        const std::vector<std::string> lines = storage.correctionLines();
        EXPECT_TRUE(anyLineHas(lines, "delete track: RTBL")) << joined(lines);
        const std::vector<uint64_t> ids = mediaIDs(storage);
        ASSERT_FALSE(ids.empty());
        // Only the empty table goes; the media chain keeps its newest frame.
        EXPECT_EQ(_recorded->lastItemID(), ids.back()) << "the frames stay";
        ASSERT_TRUE(storage.close(true));
    }
    expectOpensForCheck(path, "track without pages");
}

TEST_F(StorageCorrectorTest, WithoutRecordedFramesAnInfoTrackWithoutPagesGoesToo) {
    const std::string path = copy("no-frames-info-without-pages.kvf");
    // No frames and a pageless Info track at once: the correction must both log "empty" and delete
    // INFO.
    edit(path, [](Storage& storage) {
        storage.removeTrack(PageType::Media);
        storage.superBlock().updateTrackLast(PageType::Info, 0, 0);
        storage.superBlock().updateTrackFirst(PageType::Info, 0, 0);
    });

    {
        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, kCorrect));
        const std::vector<std::string> lines = storage.correctionLines();
        EXPECT_TRUE(anyLineHas(lines, "empty")) << joined(lines);
        EXPECT_TRUE(anyLineHas(lines, "delete track: INFO")) << joined(lines);
        ASSERT_TRUE(storage.close(true));
    }
    expectOpensForCheck(path, "no frames, info track without pages");
}

TEST_F(StorageCorrectorTest, ATimelineThatEndsAfterTheNewestMediaRecordIsCutBackToIt) {
    // One damage and one open mode per case, with the frame and index each case must end up with.
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> damage;
        int32_t parameter;
        // The newest frame the media track still holds, and the newest one the timeline indexes,
        // counted back from the newest frame recorded; -1: the media track's last page goes.
        int newestFrameBack;
        int newestIndexedBack;
    };
    const uint32_t newestMedia = _media.back();
    const uint32_t olderMedia = _media[_media.size() - 2];
    const uint32_t lastTimeline = _timeline.back();
    // Names the second-to-last media page as the last, with that page's own checksum, so the track
    // list reads consistently but leaves the newest page out of the chain.
    auto olderLastPage = [olderMedia](const std::string& path) {
        edit(path, [olderMedia](Storage& storage) {
            Page page(&storage.superBlock(), &storage.pageCache());
            page.loadHeader(olderMedia, true);
            storage.updateTrackLast(PageType::Media, olderMedia, page.checksum());
        });
    };
    // Cuts the newest media page's header to its first record: count 1, last offset equal to first
    // offset, last ID equal to first ID.
    auto mediaPageCutToOneRecord = [newestMedia](const std::string& path) {
        setHeader(path, newestMedia, PageLayout::ItemCount, 1);
        setHeader(path, newestMedia, PageLayout::LastItemOffset,
                  headerOf(path, newestMedia, PageLayout::FirstItemOffset));
        setHeader(path, newestMedia, PageLayout::LastItemID,
                  headerOf(path, newestMedia, PageLayout::FirstItemID));
        // LastItemID is eight bytes wide; its high word is zeroed, so the value equals the low
        // word copied from FirstItemID.
        setHeader(path, newestMedia, PageLayout::LastItemID + 4, 0);
    };
    // Moving the newest timeline record's media position 8 bytes on makes it name a place where no
    // media record begins.
    auto newestEntryNamesNoRecord = [lastTimeline](const std::string& path) {
        editTimelineRecord(path, lastTimeline, headerOf(path, lastTimeline, PageLayout::LastItemOffset),
                           [](TimelineElement& record) {
                               const PagePosition at = record.mediaPosition();
                               record.setMediaPosition(PagePosition(at.pageNumber(), at.offset() + 8));
                           });
    };
    // With Correct, a timeline record that names no media record is dropped, so the index ends one
    // frame short (0, 1); Recover indexes that frame again (0, 0).
    const Case cases[] = {
        {"the super block names an older media last page", olderLastPage, kCorrect, -1, -1},
        {"the super block names an older media last page, recovering", olderLastPage, kRecover, -1, -1},
        {"the media track's last page cut back to one record", mediaPageCutToOneRecord, kCorrect, -2, -2},
        {"the newest timeline record names no media record", newestEntryNamesNoRecord, kCorrect, 0, 1},
        {"the newest timeline record names no media record, recovering", newestEntryNamesNoRecord, kRecover,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = copy("timeline-after-media.kvf");
        c.damage(path);

        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, c.parameter));
        const std::vector<std::string> lines = storage.correctionLines();
        const std::vector<uint64_t> ids = mediaIDs(storage);
        ASSERT_FALSE(ids.empty());
        // Clamping at 0 keeps a negative count from turning into a huge unsigned one; the negative
        // cases set newestFrame below instead.
        uint64_t newestFrame =
            _recorded->lastItemID() - static_cast<uint64_t>(std::max(c.newestFrameBack, 0));
        // When the last page is gone, whatever newest frame survives is the one the timeline must
        // end at.
        if (c.newestFrameBack < 0) {
            EXPECT_LT(ids.back(), _recorded->lastItemID()) << "the frames of the last page are gone";
            newestFrame = ids.back();
        }
        // -2 also takes the branch above, so newestFrame is ids.back() and, with newestIndexedBack
        // -2, the timeline must end exactly there.
        if (c.newestFrameBack == -2) {
            EXPECT_LT(ids.back(), _recorded->lastItemID());
        }
        if (c.newestFrameBack >= 0) {
            EXPECT_EQ(newestFrame, ids.back()) << "no frame is lost";
        }
        // With newestFrame N and newestIndexedBack 1, the timeline must end at N - 1; a negative
        // value means it ends at the newest surviving frame.
        const uint64_t expectedIndexed =
            c.newestIndexedBack < 0 ? ids.back() : newestFrame - static_cast<uint64_t>(c.newestIndexedBack);
        EXPECT_EQ(expectedIndexed, lastTimelineID(storage)) << joined(lines);
        // Only recovery with nothing lost must report that it indexed one item again.
        if (c.parameter == kRecover && c.newestIndexedBack == 0 && c.newestFrameBack == 0) {
            EXPECT_TRUE(anyLineHas(lines, "[RECOVERY] timeline 1 items recovered")) << joined(lines);
        }
        expectSound(storage, c.what);
        ASSERT_TRUE(storage.close(true));
        expectOpensForCheck(path, c.what);
    }
}

// Fails: the emptied page stays the timeline's last page, so the timeline reads as having no
// newest record; the correction then deletes the recording table, and recovery indexes every
// frame again behind the records the timeline already holds.
TEST_F(StorageCorrectorTest, ATimelineWhoseLastPageLostItsRecordsEndsAtThePageBefore) {
    // The header of the timeline's newest page reached the device, its records did not.
    const uint32_t lastTimeline = _timeline.back();
    const uint32_t pageBefore = _timeline[_timeline.size() - 2];
    for (const int32_t parameter : {kCorrect, kRecover}) {
        SCOPED_TRACE(parameter);
        const std::string path = copy("empty-timeline-page.kvf");
        // Read before the damage: the newest ID the page before indexed, which a Correct open must
        // end the timeline at.
        const uint64_t indexedBefore = headerOf(path, pageBefore, PageLayout::LastItemID);
        // Count, both words of both IDs and the mask are zeroed, so the header claims no records.
        for (const uint32_t field :
             {PageLayout::ItemCount, PageLayout::FirstItemID, PageLayout::FirstItemID + 4,
              PageLayout::LastItemID, PageLayout::LastItemID + 4, PageLayout::ItemMask}) {
            setHeader(path, lastTimeline, field, 0);
        }
        // The last item offset points at IndexData, where a page's records begin.
        setHeader(path, lastTimeline, PageLayout::LastItemOffset, PageLayout::IndexData);

        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, parameter));
        const std::vector<std::string> lines = storage.correctionLines();
        // Correct should end the timeline at the page before; Recover should index every recorded
        // frame up to the last one.
        EXPECT_EQ(parameter == kRecover ? _recorded->lastItemID() : indexedBefore, lastTimelineID(storage))
            << joined(lines);
        EXPECT_TRUE(storage.trackRegistry().find(PageType::RecordingTable).has_value()) << joined(lines);
        expectSound(storage, "emptied timeline page");
        ASSERT_TRUE(storage.close(true));
        expectOpensForCheck(path, "emptied timeline page");
    }
}

TEST_F(StorageCorrectorTest, RecordingTableEntriesNamingNoTimelineRecordAreCutFromTheFront) {
    // The first entry (a start entry) names a place outside the storage. Both correcting opens cut
    // it and the stop entry that shares its ID; what they leave opens for a check, frames and all.
    const std::vector<uint32_t> table = RecordedStorage::chain(_recorded->path(), PageType::RecordingTable);
    ASSERT_FALSE(table.empty());
    for (const int32_t parameter : {kCorrect, kRecover}) {
        const std::string path = copy("table-front-" + std::to_string(parameter) + ".kvf");
        uint64_t damagedID = 0;
        editRecord<RecordingTableElement>(path, table.front(), Page::IndexData,
                                          [&](RecordingTableElement& entry) {
                                              damagedID = entry.mediaID();
                                              // This position lies outside the storage, so the
                                              // entry names no timeline record.
                                              entry.setTimelinePos(PagePosition(1376255, Page::IndexData));
                                          });
        {
            FileStorage refused;
            // Refusing it before the correcting opens shows that the damage alone is enough for a
            // check to fail.
            EXPECT_FALSE(refused.open(path)) << "a check-only open refuses the entry";
        }
        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, parameter));
        const std::vector<std::string> lines = storage.correctionLines();
        // The line names the damaged entry's item ID, which the edit captured before changing it.
        EXPECT_TRUE(anyLineHas(lines, "recording table entry of item ID " + std::to_string(damagedID) +
                                          " names no timeline record"))
            << joined(lines);
        expectSound(storage, "recording table front");
        EXPECT_EQ(_recorded->lastItemID(), mediaIDs(storage).back()) << "the frames stay";
        ASSERT_TRUE(storage.close(true));
        expectOpensForCheck(path, "recording table front");
    }
}

TEST_F(StorageCorrectorTest, ACheckOnlyOpenOfAStorageWithAPendingJournalFailsAndWritesNothing) {
    // The refusal must leave the file untouched whether or not the storage log would have written
    // the reason.
    for (const bool storageLog : {false, true}) {
        SCOPED_TRACE(storageLog ? "with the storage log" : "without the storage log");
        const std::string path = copy("journal.kvf");
        edit(path, [](Storage& storage) {
            // A journal page with one item, flushed and listed as both first and last, makes the
            // journal pending.
            const uint32_t number = storage.allocatePage(PageType::Journal);
            ASSERT_NE(0u, number);
            Page page(&storage.superBlock(), &storage.pageCache());
            page.create(PageType::Journal, number, 16, 0, 0, nullptr);
            page.setItemCount(1);
            page.flush();
            storage.updateTrackLast(PageType::Journal, number, page.checksum());
            storage.updateTrackFirst(PageType::Journal, number, page.checksum());
        });
        // The whole file before the refused open, compared byte for byte at the end.
        const std::vector<uint8_t> before = RecordedStorage::contents(path);

        FileStorage storage;
        storage.setStorageLogEnabled(storageLog);
        EXPECT_FALSE(storage.open(path, false, kCheck));
        EXPECT_TRUE(storage.isCorrupted());
        // Closing a refused storage still succeeds, and per the check below writes nothing.
        EXPECT_TRUE(storage.close(true));

        EXPECT_TRUE(before == RecordedStorage::contents(path)) << "the refused storage is left as it was";
    }
}

TEST_F(StorageCorrectorTest, ALastPageThatLinksOnToAPageNeverWrittenEndsTheChain) {
    struct Case {
        const char* what;
        PageType type;
    };
    const Case cases[] = {
        {"the media track's last page", PageType::Media},
        {"the timeline's last page", PageType::Timeline},
        {"the recording table's only page", PageType::RecordingTable},
    };
    const uint64_t fileSize = std::filesystem::file_size(_recorded->path());
    // Pages follow the first 4096 bytes; with 40 whole pages after them in the file, unwritten is
    // 42, a page number beyond what the file holds.
    const auto unwritten = static_cast<uint32_t>((fileSize - 4096) / RecordedStorage::PageSize + 2);
    // The page must still lie inside the storage, so the link alone is the damage.
    ASSERT_LE(unwritten, RecordedStorage::Pages) << "a page of the storage that lies beyond the file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = copy("links-on.kvf");
        const uint32_t last = RecordedStorage::chain(path, c.type).back();
        setHeader(path, last, PageLayout::Next, unwritten);
        // The link is given a checksum, so the header looks like a page that was meant to go on.
        setHeader(path, last, PageLayout::NextChecksum, 0x5EED1234);

        {
            FileStorage storage;
            EXPECT_FALSE(storage.open(path, false, kCheck)) << "a reader would follow the link";
        }
        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, kCorrect));
        ASSERT_TRUE(storage.trackRegistry().find(c.type).has_value());
        // The chain keeps its last page; only its onward link is cut.
        EXPECT_EQ(last, storage.trackRegistry().find(c.type)->lastPage());
        Page page(&storage.superBlock(), &storage.pageCache());
        page.loadHeader(last, true);
        EXPECT_EQ(0u, page.next());
        EXPECT_EQ(Page::InvalidPageChecksum, page.nextChecksum());
        page.release();
        // Ending the chain loses no record: the timeline still indexes the newest recorded frame.
        EXPECT_EQ(_recorded->lastItemID(), lastTimelineID(storage)) << "nothing is lost";
        expectSound(storage, c.what);
        ASSERT_TRUE(storage.close(true));
        expectOpensForCheck(path, c.what);
    }
}

TEST_F(StorageCorrectorTest, OpenHandsOutNoItemIDThatATrackHolds) {
    // Frames the timeline never indexed: the recording ended before the timeline's page was
    // written.
    const std::string path = copy("unindexed.kvf");
    {
        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, kCheck));
        // Twelve frames written through writeMedia alone, with no writeTimeline, so the media
        // track holds IDs the timeline never indexed.
        std::vector<uint8_t> payload(900, 0x33);
        for (int k = 0; k < 12; ++k) {
            MediaElement frame;
            frame.setMask(BitMask32(1));
            frame.setKeyGroup(1000);
            frame.setSequence(static_cast<uint16_t>(k));
            // One second past the recording's last frame, so the new frames follow it in time.
            frame.setDateTime(_recorded->lastDateTime().addSeconds(1));
            frame.setData(payload.data());
            frame.setDataSize(static_cast<uint32_t>(payload.size()));
            PagePosition at;
            storage.writeMedia(at, frame);
        }
        ASSERT_TRUE(storage.close(true));
    }
    // Both a check-only open and a correcting one must set the counter past the unindexed frames.
    for (const int32_t parameter : {kCheck, kCorrect}) {
        SCOPED_TRACE(parameter);
        FileStorage storage;
        ASSERT_TRUE(storage.open(path, false, parameter));
        const std::vector<uint64_t> ids = mediaIDs(storage);
        ASSERT_FALSE(ids.empty());
        // The twelve frames took consecutive IDs after the recording's last.
        EXPECT_EQ(_recorded->lastItemID() + 12, ids.back());
        EXPECT_GT(storage.itemIDCounter(), ids.back());
        EXPECT_GT(storage.itemIDCounter(), newestIDOfAnyTrack(storage));
        storage.close(false);
    }
}

TEST_F(StorageCorrectorTest, CorrectingASoundStorageChangesNothingThatMatters) {
    // The track summaries of the untouched recording, which every correcting open below must
    // reproduce.
    std::vector<TrackSummary> recorded;
    {
        FileStorage storage;
        ASSERT_TRUE(storage.openReadOnly(_recorded->path()));
        StorageVerifier verifier(storage);
        ASSERT_FALSE(verifier.verify().has_value());
        recorded = verifier.summaries();
    }
    for (const int32_t parameter : {kCorrect, kRecover}) {
        SCOPED_TRACE(parameter);
        const std::string path = copy("sound.kvf");
        // Twice: an open must not add what the one before added.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            FileStorage storage;
            ASSERT_TRUE(storage.open(path, false, parameter));
            const std::vector<std::string> lines = storage.correctionLines();
            for (const char* cut :
                 {"truncate", "cut", "delete", "->", "Recovery", "items recovered", "items updated"}) {
                EXPECT_FALSE(anyLineHas(lines, cut)) << cut << " in" << joined(lines);
            }
            StorageVerifier verifier(storage);
            const std::optional<StorageFault> fault = verifier.verify();
            ASSERT_FALSE(fault.has_value()) << fault->text();
            const std::vector<TrackSummary>& now = verifier.summaries();
            // Same number of tracks in the same order, so the summaries can be compared index by
            // index.
            ASSERT_EQ(recorded.size(), now.size());
            for (size_t i = 0; i < now.size(); ++i) {
                SCOPED_TRACE(StorageFault::typeText(now[i].type));
                EXPECT_EQ(recorded[i].type, now[i].type);
                EXPECT_EQ(recorded[i].pageCount, now[i].pageCount);
                EXPECT_EQ(recorded[i].recordCount, now[i].recordCount);
                EXPECT_EQ(recorded[i].firstItemID, now[i].firstItemID);
                EXPECT_EQ(recorded[i].lastItemID, now[i].lastItemID);
            }
            ASSERT_TRUE(storage.close(true));
        }
    }
}

}  // namespace
}  // namespace vorlan
