// Frames written through the storage the way the recorder writes them: media record, then its
// timeline record, on a storage far too small for them all.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "foundation/FormatableBuffer.h"
#include "foundation/VorlanException.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/tracks/NullOverwritePreparer.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;

constexpr uint32_t kPageSize = 16384;

// The payload of frame `id`: recognisable bytes, so that a frame read back can be checked whole.
std::vector<uint8_t> payloadOf(uint64_t id, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(id * 31 + i);
    return bytes;
}

// Parameters: frame size and the storage's page count.
class RecordingCycleTest : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {
protected:
    uint32_t _frameBytes = std::get<0>(GetParam());
    uint32_t _pages = std::get<1>(GetParam());

    void SetUp() override {
        _path = _directory.file("cycle.kvf");
        File::create(_path, 1);
        _storage.setSize(8192 + uint64_t{_pages} * kPageSize);
        ASSERT_FALSE(_storage.open(_path));
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        _storage.format(parameters);
    }

    // Writes frame number `k` (key frame every 5) and indexes it; returns its media ID.
    uint64_t writeFrame(Storage& storage, uint32_t k) {
        const std::vector<uint8_t> payload = payloadOf(_nextExpectedID, _frameBytes);
        MediaElement frame;
        frame.setMediaType(0);
        frame.setKeyGroup(k / 5);
        frame.setSequence(static_cast<uint16_t>(k % 5));
        frame.setMask(BitMask32(1));
        frame.setData(payload.data());
        frame.setDataSize(_frameBytes - 28);
        frame.setExtraSize(28);
        PagePosition at, indexed;
        storage.writeMedia(at, frame);
        EXPECT_EQ(_nextExpectedID, frame.mediaID());
        storage.writeTimeline(indexed, frame, at);
        // A non-key frame right after the recording was cleared waits for its next key frame.
        if (indexed.pageNumber() != 0) {
            _lastIndexedID = _nextExpectedID;
        } else {
            EXPECT_NE(0, k % 5) << "a key frame is always indexed";
        }
        return _nextExpectedID++;
    }

    // Writes frames until the last one written was indexed: a recording cleared in the middle of
    // a key group indexes nothing until the next key frame. Returns the next frame number.
    uint32_t finishOnAnIndexedFrame(Storage& storage, uint32_t k) {
        for (int extra = 0; extra < 10 && _lastIndexedID + 1 != _nextExpectedID; ++extra)
            writeFrame(storage, k++);
        EXPECT_EQ(_lastIndexedID + 1, _nextExpectedID);
        return k;
    }

    // Walks the timeline and checks every frame it names, whole. Returns the IDs in order.
    std::vector<uint64_t> checkConsistent(Storage& storage) {
        std::vector<uint64_t> ids;
        TrackIterator timeline(storage, PageType::Timeline);
        TimelineElement record;
        Page media(&storage.superBlock(), &storage.pageCache());
        for (bool more = timeline.first(); more; more = timeline.next()) {
            EXPECT_TRUE(timeline.read(record));
            const PagePosition at = record.mediaPosition();
            media.load(at.pageNumber(), true);
            EXPECT_EQ(PageType::Media, media.type());
            MediaElement frame;
            frame.read(media.buffer(), at.offset());
            EXPECT_EQ(record.mediaID(), frame.mediaID());
            EXPECT_EQ(_frameBytes, frame.payloadSize());
            // The payload, following into the next page where it spilled.
            std::vector<uint8_t> bytes;
            uint32_t offset = at.offset() + MediaElement::HeaderSize;
            const uint32_t here = std::min<uint32_t>(_frameBytes, kPageSize - offset);
            const uint8_t* start = media.buffer().at(offset, here);
            bytes.assign(start, start + here);
            if (here < _frameBytes) {
                media.load(media.next(), true);
                const uint8_t* rest = media.buffer().at(Page::IndexData, _frameBytes - here);
                bytes.insert(bytes.end(), rest, rest + (_frameBytes - here));
            }
            EXPECT_EQ(payloadOf(record.mediaID(), _frameBytes), bytes) << "frame " << record.mediaID();
            if (!ids.empty()) {
                EXPECT_LT(ids.back(), record.mediaID());
            }
            ids.push_back(record.mediaID());
        }
        // The media chain: linked both ways with matching stamps, IDs ascending.
        const std::optional<TrackListItem> item = storage.trackRegistry().find(PageType::Media);
        EXPECT_TRUE(item.has_value());
        if (!item) return ids;
        uint32_t number = item->firstPage();
        uint32_t previous = 0, previousChecksum = 0;
        uint64_t lastID = 0;
        uint32_t pages = 0;
        while (number != 0 && pages++ <= _pages) {
            media.load(number, true);
            EXPECT_EQ(previous, media.previous());
            EXPECT_EQ(previousChecksum, media.previousChecksum());
            if (media.itemCount() > 0) {
                EXPECT_LT(lastID, media.firstItemID());
                lastID = media.lastItemID();
            }
            previous = number;
            previousChecksum = media.checksum();
            number = media.next();
        }
        EXPECT_EQ(item->lastPage(), previous);
        EXPECT_EQ(item->lastPageChecksum(), previousChecksum);
        media.release();
        return ids;
    }

    testing::TemporaryDirectory _directory;
    std::string _path;
    FileStorage _storage;
    uint64_t _nextExpectedID = 1;
    uint64_t _lastIndexedID = 0;
};

// Large frames: the timeline never outgrows one page, so every full storage clears its recording
// (while a frame is spilling into the page that makes the room). Small frames: the timeline
// spans pages, and each cycle drops its first page and the media before it.
TEST_P(RecordingCycleTest, ASmallStorageKeepsRecordingAndDropsItsOldestFrames) {
    // A few 16 KiB pages hold a few dozen large or a few hundred small frames: write far more.
    const uint32_t kFrames = _frameBytes > 1000 ? 2000 : 6000;
    for (uint32_t k = 0; k < kFrames; ++k) {
        try {
            writeFrame(_storage, k);
        } catch (const Exception& e) {
            FormatableBuffer<256> text;
            e.toString(text);
            FAIL() << "frame " << k << ": " << text.text();
        }
    }

    const uint32_t end = finishOnAnIndexedFrame(_storage, kFrames);
    const std::vector<uint64_t> ids = checkConsistent(_storage);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(_lastIndexedID, ids.back()) << "the newest frame is there";
    EXPECT_GT(ids.front(), kFrames - _pages * kPageSize / _frameBytes) << "the oldest frames are gone";
    EXPECT_LE(_storage.superBlock().trackCount(), 2u);

    // It reopens, passes the check, holds on the device what it held in memory, and goes on
    // from where it was.
    EXPECT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_EQ(ids, checkConsistent(_storage));
    EXPECT_EQ(_nextExpectedID, _storage.itemIDCounter());
    for (uint32_t k = end; k < end + 300; ++k) writeFrame(_storage, k);
    finishOnAnIndexedFrame(_storage, end + 300);
    const std::vector<uint64_t> later = checkConsistent(_storage);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(_lastIndexedID, later.back());
    EXPECT_TRUE(_storage.close(true));
}

TEST_P(RecordingCycleTest, NonKeyFramesNeedTheirPredecessorIndexed) {
    const std::vector<uint8_t> payload(100);
    const struct {
        uint32_t group;
        uint16_t sequence;
        bool indexed;
    } frames[] = {{7, 0, true},  {7, 1, true}, {7, 2, true}, {7, 4, false},
                  {8, 1, false}, {8, 0, true}, {8, 1, true}};
    CapturingTraceSink trace;
    for (const auto& f : frames) {
        MediaElement frame;
        frame.setKeyGroup(f.group);
        frame.setSequence(f.sequence);
        frame.setMask(BitMask32(1));
        frame.setData(payload.data());
        frame.setDataSize(100);
        PagePosition at, indexed;
        _storage.writeMedia(at, frame);
        _storage.writeTimeline(indexed, frame, at);
        EXPECT_EQ(f.indexed, indexed.pageNumber() != 0) << f.group << "/" << f.sequence;
        if (!f.indexed) {
            EXPECT_TRUE(
                trace.contains("[IGNORE] Timeline::write() NEED KEY " + std::to_string(frame.mediaID())));
        }
    }
    // Each timeline record links to the one before of its type and channel.
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement record;
    PagePosition previous;
    for (bool more = timeline.first(); more; more = timeline.next()) {
        ASSERT_TRUE(timeline.read(record));
        EXPECT_EQ(previous, record.previousPosition());
        previous = timeline.position();
    }
}

class NullPreparerStorage : public FileStorage {
public:
    IOverwritePreparer* overwritePreparer() override { return new NullOverwritePreparer(); }
};

TEST_P(RecordingCycleTest, WithTheNullPreparerAFullStorageFailsToOverwrite) {
    _frameBytes = 100;  // the timeline must outgrow one page before the storage is full
    const std::string path = _directory.file("null.kvf");
    File::create(path, 1);
    NullPreparerStorage storage;
    storage.setSize(8192 + uint64_t{_pages} * kPageSize);
    ASSERT_FALSE(storage.open(path));
    FormatParameters parameters;
    parameters.pageSize = kPageSize;
    storage.format(parameters);

    CapturingTraceSink trace;
    int32_t code = 0;
    try {
        for (uint32_t k = 0; k < 1000; ++k) writeFrame(storage, k);
    } catch (const VorlanException& e) {
        code = e.code();
    }
    EXPECT_EQ(VorlanError::OverwriteError, code);
    std::vector<std::string> logged;
    for (const std::string& line : trace.lines()) {
        if (line.rfind("<VORLAN LOG: ", 0) == 0 && line.find("Preparer") != std::string::npos)
            logged.push_back(line);
    }
    ASSERT_EQ(4u, logged.size());
    EXPECT_EQ(0u, logged[0].find("<VORLAN LOG: > O/W Preparer::complete() before="));
    EXPECT_EQ(0u, logged[1].find("<VORLAN LOG: > Preparer : 0, T/L : "));
    EXPECT_EQ(0u, logged[2].find("<VORLAN LOG: Retry > - Preparer : 0, T/L : "));
    EXPECT_EQ(0u, logged[3].find("<VORLAN LOG: Retry > Error - Preparer : 0, T/L : "));
    storage.close(false);
}

TEST_P(RecordingCycleTest, MediaIteratorStepsOverWholeFramesIncludingSpilledOnes) {
    std::vector<uint64_t> written;
    for (uint32_t k = 0; k < 12; ++k) written.push_back(writeFrame(_storage, k));
    MediaTrackIterator iterator(_storage);
    MediaElement frame;
    std::vector<uint64_t> seen;
    for (bool more = iterator.first(); more; more = iterator.next()) {
        ASSERT_TRUE(iterator.read(frame));
        EXPECT_EQ(MediaElement::HeaderSize + _frameBytes, frame.size());
        seen.push_back(frame.mediaID());
    }
    EXPECT_EQ(written, seen);

    // first() after a read starts over with the first frame's own size.
    ASSERT_TRUE(iterator.last());
    ASSERT_TRUE(iterator.read(frame));
    ASSERT_TRUE(iterator.first());
    ASSERT_TRUE(iterator.next());
    ASSERT_TRUE(iterator.read(frame));
    EXPECT_EQ(written[1], frame.mediaID());
}

TEST_P(RecordingCycleTest, TablesAreRebuiltAtReopenAndAfterACut) {
    _frameBytes = 100;
    for (uint32_t k = 0; k < 3; ++k) writeFrame(_storage, k);  // key frame and sequences 1, 2
    EXPECT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    writeFrame(_storage, 3);  // sequence 3 follows sequence 2 of the last page
    EXPECT_EQ(4u, _lastIndexedID) << "the last video frame was learnt from the last page";

    // Cut the timeline after the second record: new records link to the last one kept.
    TimelineElement scratch;
    _storage.timeline().truncateAfter(2, scratch);
    PagePosition at, indexed;
    const std::vector<uint8_t> payload(100);
    MediaElement key;
    key.setKeyGroup(9);
    key.setMask(BitMask32(1));
    key.setData(payload.data());
    key.setDataSize(100);
    _storage.writeMedia(at, key);
    _storage.writeTimeline(indexed, key, at);
    TrackIterator timeline(_storage, PageType::Timeline);
    TimelineElement record;
    ASSERT_TRUE(timeline.last());
    ASSERT_TRUE(timeline.read(record));
    EXPECT_EQ(key.mediaID(), record.mediaID());
    const uint32_t timelinePage = _storage.trackRegistry().find(PageType::Timeline)->firstPage();
    EXPECT_EQ(PagePosition(timelinePage, 128 + 64), record.previousPosition())
        << "the second record, the last kept";
}

INSTANTIATE_TEST_SUITE_P(FrameSizesAndPages, RecordingCycleTest,
                         ::testing::Combine(::testing::Values(3000u, 300u, 100u),
                                            ::testing::Values(6u, 10u)));

}  // namespace
}  // namespace vorlan
