// The pre-event track as the storage and the recorder drive it: pages whose records are all
// dropped leave the chain (or, the page being written, are emptied) and are reused first, frames
// that run on into the next page stay whole whatever goes, kept pages become permanent with the
// timeline page that indexes them, the pages are written at close whatever the caller asks, an
// earlier session's frames are never dropped nor their IDs handed out again, and a recording in
// the pre-event mode keeps and indexes exactly the frames an event claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "tests/support/KeyFrameWriter.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan {
namespace {

constexpr uint32_t kPageSize = 16384;
// Four frames fill a page's data area exactly: no payload spills.
constexpr uint32_t kPayload = (kPageSize - Page::IndexData) / 4 - MediaElement::HeaderSize;

struct Written {
    uint64_t id = 0;
    PagePosition at;
};

class PreEventTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("pre-event.kvf");
        File::create(_path, 1);
        _storage.setSize(8192 + uint64_t{64} * kPageSize);
        ASSERT_FALSE(_storage.open(_path));
        _storage.setClock(&_clock);
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        _storage.format(parameters);
    }
    void TearDown() override { _storage.close(false); }

    PreEventTrack& track() { return _storage.preEventTrack(); }

    // Each frame's payload bytes say which frame it is, so that a tail read with another
    // frame's head shows.
    MediaElement frame(uint32_t size = kPayload) {
        std::fill(_payload.begin(), _payload.end(), static_cast<uint8_t>(_written.size() + 1));
        MediaElement record;
        record.setMediaType(MediaType::Video);
        record.setMask(BitMask32(1));
        record.setDateTime(_clock.now());
        record.setDataSize(size);
        record.setData(_payload.data());
        return record;
    }

    Written write(uint32_t size = kPayload) {
        MediaElement record = frame(size);
        Written written;
        _storage.writePreEvent(written.at, record);
        written.id = record.mediaID();
        _written.push_back(written);
        return written;
    }

    void drop(size_t first, size_t last) {
        for (size_t i = first; i <= last; ++i) {
            MediaElement record = frame();
            record.setMediaID(_written[i].id);
            _storage.dropPreEvent(record, _written[i].at);
        }
    }
    void keep(size_t first, size_t last) {
        for (size_t i = first; i <= last; ++i) {
            MediaElement record = frame();
            record.setMediaID(_written[i].id);
            _storage.keepPreEvent(record, _written[i].at);
        }
    }

    // The IDs along the chain, read forward from its first page.
    std::vector<uint64_t> chainIDs() {
        std::vector<uint64_t> ids;
        MediaTrackIterator iterator(_storage, PageType::PreEvent);
        MediaElement record;
        for (bool more = iterator.first(); more; more = iterator.next()) {
            if (!iterator.read(record)) break;
            ids.push_back(record.mediaID());
        }
        return ids;
    }
    // The chain's records read whole, payloads followed across pages: each must carry its own
    // frame's bytes.
    void expectWholePayloads() {
        MediaTrackIterator iterator(_storage, PageType::PreEvent);
        MediaElement record;
        std::vector<uint8_t> payload;
        for (bool more = iterator.first(); more; more = iterator.next()) {
            ASSERT_TRUE(iterator.read(record));
            ASSERT_TRUE(iterator.readPayload(record, payload)) << record.mediaID();
            // The newest frame written there: dropped pages are written again.
            const auto written = std::find_if(_written.rbegin(), _written.rend(),
                                              [&](const Written& w) { return w.at == iterator.position(); });
            ASSERT_NE(_written.rend(), written);
            EXPECT_EQ(written->id, record.mediaID());
            const auto mark = static_cast<uint8_t>(_written.rend() - written);
            EXPECT_EQ(std::vector<uint8_t>(payload.size(), mark), payload) << "frame " << record.mediaID();
        }
    }
    std::vector<uint64_t> ids(std::initializer_list<size_t> indexes) {
        std::vector<uint64_t> result;
        for (size_t i : indexes) result.push_back(_written[i].id);
        return result;
    }

    void expectVerified() {
        const std::optional<StorageFault> fault = StorageVerifier(_storage).verify();
        EXPECT_FALSE(fault.has_value()) << (fault ? fault->text() : "");
    }

    testing::TemporaryDirectory _directory;
    testing::ManualClock _clock{DateTime(2026, 7, 1, 10, 0, 0)};
    std::string _path;
    FileStorage _storage;
    std::vector<uint8_t> _payload = std::vector<uint8_t>(kPageSize);
    std::vector<Written> _written;
};

TEST_F(PreEventTrackTest, DroppedPagesLeaveTheChainAndAreReusedFirst) {
    for (int i = 0; i < 12; ++i) write();
    const uint32_t pageA = _written[0].at.pageNumber();
    const uint32_t pageB = _written[4].at.pageNumber();
    const uint32_t pageC = _written[8].at.pageNumber();
    ASSERT_EQ(pageA, _written[3].at.pageNumber());
    ASSERT_NE(pageA, pageB);
    ASSERT_EQ(pageC, track().currentPage()->pageNumber());

    drop(4, 6);
    EXPECT_TRUE(track().sparePages().empty()) << "the page's last record is still undecided";
    drop(7, 7);
    EXPECT_EQ(std::deque<uint32_t>{pageB}, track().sparePages());
    EXPECT_FALSE(track().page(pageB).has_value());
    EXPECT_EQ(pageC, track().page(pageA)->next);
    EXPECT_EQ(ids({0, 1, 2, 3, 8, 9, 10, 11}), chainIDs()) << "read forward, page A leads to page C";

    // The next page is the dropped one, under a new stamp.
    const Written reused = write();
    EXPECT_EQ(pageB, reused.at.pageNumber());
    EXPECT_TRUE(track().sparePages().empty());
    for (int i = 0; i < 3; ++i) write();  // fills it

    // Dropped while it is being written: emptied in place and written again from its start.
    drop(12, 15);
    EXPECT_EQ(0u, track().currentPage()->itemCount());
    const Written again = write();
    EXPECT_EQ(PagePosition(pageB, Page::IndexData), again.at);
    EXPECT_EQ(ids({0, 1, 2, 3, 8, 9, 10, 11, 16}), chainIDs());

    // A dropped first page: the chain starts at its successor.
    drop(0, 3);
    EXPECT_EQ(pageC, _storage.trackRegistry().find(PageType::PreEvent)->firstPage());
    EXPECT_EQ(ids({8, 9, 10, 11, 16}), chainIDs());

    // The pages are written at close though no flush is asked for.
    ASSERT_TRUE(_storage.close(false));
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(ids({8, 9, 10, 11, 16}), chainIDs());
    const std::optional<TrackListItem> chain = _storage.trackRegistry().find(PageType::PreEvent);
    ASSERT_TRUE(chain.has_value());
    EXPECT_EQ(pageC, chain->firstPage());
    EXPECT_EQ(pageB, chain->lastPage());
    expectVerified();
}

TEST_F(PreEventTrackTest, KeptPagesBecomePermanentWithTheTimelinePageThatIndexesThem) {
    for (int i = 0; i < 6; ++i) write();
    keep(0, 3);
    EXPECT_TRUE(track().page(_written[0].at.pageNumber())->complete);
    keep(4, 4);
    EXPECT_FALSE(track().page(_written[4].at.pageNumber())->complete) << "its last record is undecided";

    testing::KeyFrameWriter frames(_storage);
    PagePosition indexed;
    frames.write(_clock.now(), 1, indexed);
    EXPECT_FALSE(track().page(_written[0].at.pageNumber())->committed);
    _storage.flush();  // the timeline page reaches the device
    EXPECT_TRUE(track().page(_written[0].at.pageNumber())->committed);
    EXPECT_TRUE(track().page(_written[4].at.pageNumber())->committed) << "the page being written, kept";
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    expectVerified();
}

TEST_F(PreEventTrackTest, FramesThatRunOnIntoTheNextPageStayWholeWhateverGoes) {
    // Nearly half a page each: every page's last frame runs on into the next page.
    const uint32_t size = (kPageSize - Page::IndexData) * 45 / 100;
    for (int i = 0; i < 12; ++i) write(size);
    const uint32_t pageA = _written[0].at.pageNumber();
    ASSERT_EQ(pageA, _written[2].at.pageNumber());
    ASSERT_NE(pageA, _written[3].at.pageNumber());
    ASSERT_TRUE(track().page(pageA)->spilled);

    // A's frames all go, the last one's tail too: the chain starts at B, which begins with it.
    drop(0, 2);
    EXPECT_FALSE(track().page(pageA).has_value());
    const uint32_t pageB = _written[3].at.pageNumber();
    EXPECT_EQ(pageB, _storage.trackRegistry().find(PageType::PreEvent)->firstPage());

    // A kept frame that runs on keeps the page its tail lies in (C). C's own last frame goes,
    // and with it the page after C (D): C ends without that frame.
    keep(3, 4);
    const uint32_t pageC = _written[5].at.pageNumber();
    const uint32_t pageD = _written[7].at.pageNumber();
    ASSERT_EQ(pageC, _written[6].at.pageNumber());
    ASSERT_EQ(pageD, _written[8].at.pageNumber());
    drop(5, 9);
    EXPECT_TRUE(track().page(pageC)->complete);
    EXPECT_FALSE(track().page(pageC)->spilled);
    EXPECT_FALSE(track().page(pageD).has_value());
    EXPECT_EQ((std::deque<uint32_t>{pageA, pageD}), track().sparePages());
    EXPECT_EQ(ids({3, 4, 5, 9, 10, 11}), chainIDs());
    expectWholePayloads();

    ASSERT_TRUE(_storage.close(false));
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(ids({3, 4, 5, 9, 10, 11}), chainIDs());
    expectWholePayloads();
    expectVerified();
}

TEST_F(PreEventTrackTest, AFrameWhoseTailNeverJoinedTheListedChainGoesAtTheNextOpen) {
    const uint32_t size = (kPageSize - Page::IndexData) * 45 / 100;
    write(size);
    write(size);
    _storage.flushAll();  // the track list names page A as the last
    write(size);          // runs on into page B, which no super block names
    const uint32_t pageA = _written[0].at.pageNumber();
    ASSERT_NE(pageA, track().currentPage()->pageNumber());
    ASSERT_TRUE(_storage.close(false));

    ASSERT_TRUE(_storage.open(_path));
    ASSERT_EQ(pageA, _storage.trackRegistry().find(PageType::PreEvent)->lastPage());
    expectVerified();
    EXPECT_EQ(ids({0, 1}), chainIDs()) << "the frame without its tail is gone";
    const Written next = write(size);
    EXPECT_EQ(_written[2].at, next.at) << "written where the cut frame began";
    EXPECT_GT(next.id, _written[2].id);
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(ids({0, 1, 3}), chainIDs());
    expectWholePayloads();
    expectVerified();
}

TEST_F(PreEventTrackTest, FramesOfAnEarlierSessionStayWhateverTheNextOneDrops) {
    for (int i = 0; i < 6; ++i) write();  // page A full, two frames in B
    const uint32_t pageB = _written[4].at.pageNumber();
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    ASSERT_EQ(pageB, track().currentPage()->pageNumber());

    // B fills in this session and all its new frames go: the page stays, and so do the frames
    // the earlier session wrote there (a timeline of that session may index them).
    for (int i = 0; i < 2; ++i) write();
    ASSERT_EQ(pageB, _written[7].at.pageNumber());
    EXPECT_GT(_written[6].id, _written[5].id)
        << "no timeline indexes them, yet their IDs are not handed out again";
    drop(6, 7);
    EXPECT_EQ(4u, track().currentPage()->itemCount());
    EXPECT_TRUE(track().sparePages().empty());
    write();
    EXPECT_EQ(ids({0, 1, 2, 3, 4, 5, 6, 7, 8}), chainIDs());

    // The track list still ends at B, which links on to the page this session added. That
    // page's frame was never decided: it leaves the chain at the next open.
    ASSERT_TRUE(_storage.close(false));
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(pageB, _storage.trackRegistry().find(PageType::PreEvent)->lastPage());
    EXPECT_EQ(ids({0, 1, 2, 3, 4, 5, 6, 7}), chainIDs());
    write();
    EXPECT_EQ(ids({0, 1, 2, 3, 4, 5, 6, 7, 9}), chainIDs());
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(ids({0, 1, 2, 3, 4, 5, 6, 7, 9}), chainIDs());
    expectWholePayloads();
    expectVerified();
}

TEST_F(PreEventTrackTest, TheRecorderKeepsAndIndexesTheFramesAnEventClaims) {
    Recorder recorder;
    recorder.start(&_storage, 32, true);
    recorder.setPreEventWindow(2);
    std::vector<uint64_t> held;
    for (int i = 0; i < 10; ++i) {
        MediaElement record = frame();
        ASSERT_TRUE(recorder.frameArrived(record, Recorder::ModePreEvent, 0));
        held.push_back(record.mediaID());
        _clock.advance(300);
    }
    // Frames that fell out of the window went already.
    EXPECT_EQ(7u, recorder.queuedFrames());

    EventElement motion;
    motion.setEventType(EventElement::Motion);
    motion.setEventID(3);
    motion.setMask(BitMask32(1));
    recorder.addPendingEvent(motion, 0);
    MediaElement trigger = frame();
    ASSERT_TRUE(recorder.frameArrived(trigger, Recorder::ModeEvent, 0));
    EXPECT_EQ(0u, recorder.queuedFrames());
    recorder.stop();
    recorder.reset();

    // The frames of the two seconds before the event are indexed where they were written; the
    // older ones are gone from the timeline.
    std::vector<uint64_t> indexed;
    std::vector<PagePosition> positions;
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement entry;
    for (bool more = timeline.first(); more; more = timeline.next()) {
        ASSERT_TRUE(timeline.read(entry));
        indexed.push_back(entry.mediaID());
        positions.push_back(entry.mediaPosition());
    }
    ASSERT_GE(indexed.size(), 3u);
    EXPECT_EQ(trigger.mediaID(), indexed.back());
    const std::vector<uint64_t> claimed(indexed.begin(), indexed.end() - 1);
    EXPECT_EQ(std::vector<uint64_t>(held.end() - static_cast<long>(claimed.size()), held.end()), claimed);
    EXPECT_LT(claimed.size(), held.size());
    const uint32_t lastPreEventPage = _storage.trackRegistry().find(PageType::PreEvent)->lastPage();
    for (size_t i = 0; i + 1 < positions.size(); ++i) {
        EXPECT_TRUE(_storage.preEventTrack().page(positions[i].pageNumber()).has_value() ||
                    positions[i].pageNumber() == lastPreEventPage)
            << "indexed in the pre-event track";
    }

    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    expectVerified();
    MediaElement read;
    MediaTrackIterator preEvents(_storage, PageType::PreEvent);
    std::vector<uint64_t> stored;
    for (bool more = preEvents.first(); more; more = preEvents.next()) {
        ASSERT_TRUE(preEvents.read(read));
        stored.push_back(read.mediaID());
    }
    for (uint64_t id : claimed) {
        EXPECT_NE(stored.end(), std::find(stored.begin(), stored.end(), id))
            << id << " kept in the pre-event track";
    }
}

}  // namespace
}  // namespace vorlan
