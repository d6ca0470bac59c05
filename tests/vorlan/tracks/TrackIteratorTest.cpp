// Readers crossing a damaged step of a chain: a page freed and taken again (its type still right,
// its links no longer), a loop, links that lead out of the storage or the file, IDs that go back.
// The storage is recorded through the engine, then patched byte by byte; each case says how many
// pages' records the reader hands out before it stops, and it must stop there, never reading a
// record of the page behind the damage.
#include "vorlan/tracks/TrackIterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/PageLayout.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/tracks/MediaTrackIterator.h"

namespace vorlan {
namespace {

using testing::RecordedStorage;

// Four timeline pages (126 records each in 8 KiB pages) and some fifty media pages.
constexpr uint32_t kFrames = 400;

uint64_t field(uint32_t page, uint32_t offset) {
    return RecordedStorage::pageOffset(page) + offset;
}

uint32_t header(const std::string& path, uint32_t page, uint32_t offset) {
    return RecordedStorage::readUInt32(path, field(page, offset));
}

// Records in the pages chain[from, to).
uint64_t recordsIn(const std::string& path, const std::vector<uint32_t>& chain, size_t from, size_t to) {
    uint64_t count = 0;
    for (size_t i = from; i < to; ++i) count += header(path, chain[i], PageLayout::ItemCount);
    return count;
}

// How a page B of a chain is damaged; A is the page before it.
struct Damage {
    const char* what;
    // Patches the file; `b` is B's index in the chain.
    std::function<void(const std::string& path, const std::vector<uint32_t>& chain, size_t b)> apply;
    // Pages whose records a forward reader hands out: chain[0, forward(b)).
    std::function<size_t(size_t b)> forward;
    // A backward reader from the last record hands out chain[backward(b), end).
    std::function<size_t(size_t b)> backward;
};

std::vector<Damage> damages() {
    const auto beforeB = [](size_t b) { return b; };
    const auto fromB = [](size_t b) { return b; };
    return {
        {"none", [](const std::string&, const std::vector<uint32_t>&, size_t) {},
         [](size_t) { return SIZE_MAX; }, [](size_t) { return size_t{0}; }},
        {"B freed and taken by another chain of its type: it links back to another page, its type unchanged",
         [](const std::string& path, const std::vector<uint32_t>& chain, size_t b) {
             RecordedStorage::patchUInt32(path, field(chain[b], PageLayout::Previous), chain.back());
             RecordedStorage::patchUInt32(path, field(chain[b], PageLayout::PreviousChecksum),
                                          header(path, chain.back(), PageLayout::Checksum));
         },
         beforeB, fromB},
        {"B re-created in place: a fresh stamp, its links as they were",
         [](const std::string& path, const std::vector<uint32_t>& chain, size_t b) {
             RecordedStorage::patchUInt32(path, field(chain[b], PageLayout::Checksum),
                                          header(path, chain[b], PageLayout::Checksum) ^ 0x01010101);
         },
         beforeB, [](size_t b) { return b + 1; }},
        {"A links on to a page outside the storage",
         [](const std::string& path, const std::vector<uint32_t>& chain, size_t b) {
             RecordedStorage::patchUInt32(path, field(chain[b - 1], PageLayout::Next), 0x00FFFFFF);
         },
         beforeB, fromB},
        {"A links on to a page past the end of the file",
         [](const std::string& path, const std::vector<uint32_t>& chain, size_t b) {
             RecordedStorage::patchUInt32(path, field(chain[b - 1], PageLayout::Next),
                                          RecordedStorage::Pages - 1);
         },
         beforeB, fromB},
        {"B's first item ID falls below A's last",
         [](const std::string& path, const std::vector<uint32_t>& chain, size_t b) {
             RecordedStorage::patchUInt32(path, field(chain[b], PageLayout::FirstItemID),
                                          header(path, chain[b - 1], PageLayout::LastItemID) - 1);
         },
         beforeB, fromB},
        {"the first two pages link to each other both ways with the right stamps: a loop",
         [](const std::string& path, const std::vector<uint32_t>& chain, size_t) {
             RecordedStorage::patchUInt32(path, field(chain[1], PageLayout::Next), chain[0]);
             RecordedStorage::patchUInt32(path, field(chain[1], PageLayout::NextChecksum),
                                          header(path, chain[0], PageLayout::Checksum));
             RecordedStorage::patchUInt32(path, field(chain[0], PageLayout::Previous), chain[1]);
             RecordedStorage::patchUInt32(path, field(chain[0], PageLayout::PreviousChecksum),
                                          header(path, chain[1], PageLayout::Checksum));
         },
         [](size_t) { return size_t{2}; }, [](size_t) { return size_t{2}; }},
    };
}

// Counts what a reader hands out; a reader that loops would go on far beyond the records there are.
template <typename Step>
uint64_t count(bool more, Step step) {
    uint64_t records = 0;
    for (; more && records <= 4 * kFrames; more = step()) ++records;
    return records;
}

class TrackIteratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        _recorded = std::make_unique<RecordedStorage>(_directory.file("original.kvf"), kFrames);
        _timeline = RecordedStorage::chain(_recorded->path(), PageType::Timeline);
        _media = RecordedStorage::chain(_recorded->path(), PageType::Media);
        ASSERT_EQ(4u, _timeline.size());
        // The media page B: it begins with the tail of A's last frame and holds records, as A does.
        for (size_t b = 2; b < _media.size() && _mediaB == 0; ++b) {
            if (header(_recorded->path(), _media[b - 1], PageLayout::ItemCount) != 0 &&
                header(_recorded->path(), _media[b], PageLayout::ItemCount) != 0 &&
                header(_recorded->path(), _media[b], PageLayout::FirstItemOffset) > PageLayout::IndexData)
                _mediaB = b;
        }
        ASSERT_NE(0u, _mediaB);
    }

    std::string damaged(const Damage& damage, const std::vector<uint32_t>& chain, size_t b) {
        const std::string path = _directory.file("damaged.kvf");
        std::filesystem::copy_file(_recorded->path(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        damage.apply(path, chain, b);
        return path;
    }

    testing::TemporaryDirectory _directory;
    std::unique_ptr<RecordedStorage> _recorded;
    std::vector<uint32_t> _timeline;
    std::vector<uint32_t> _media;
    size_t _mediaB = 0;
};

TEST_F(TrackIteratorTest, TimelineReadersStopAtTheLastGoodPageBothWays) {
    const size_t b = 2;
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.what);
        const std::string path = damaged(damage, _timeline, b);
        FileStorage storage;
        ASSERT_TRUE(storage.openReadOnly(path));
        const size_t forwardEnd = std::min(damage.forward(b), _timeline.size());
        const uint64_t expectedForward = recordsIn(path, _timeline, 0, forwardEnd);
        const uint64_t expectedBackward = recordsIn(path, _timeline, damage.backward(b), _timeline.size());

        TrackIterator forward(storage, PageType::Timeline);
        EXPECT_EQ(expectedForward, count(forward.first(), [&] { return forward.next(); }));
        TrackIterator backward(storage, PageType::Timeline);
        EXPECT_EQ(expectedBackward, count(backward.last(), [&] { return backward.previous(); }));
        storage.close(false);
    }
}

TEST_F(TrackIteratorTest, MediaReaderStopsAtTheLastGoodPage) {
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.what);
        const std::string path = damaged(damage, _media, _mediaB);
        FileStorage storage;
        ASSERT_TRUE(storage.openReadOnly(path));
        const size_t end = std::min(damage.forward(_mediaB), _media.size());

        MediaTrackIterator media(storage);
        EXPECT_EQ(recordsIn(path, _media, 0, end), count(media.first(), [&] { return media.next(); }));
        storage.close(false);
    }
}

TEST_F(TrackIteratorTest, APayloadThatSpilledIntoAReusedPageIsNotReadFromIt) {
    const std::vector<Damage> all = damages();
    // Undamaged, the last frame of A reads whole; once B is reused, its tail is not B's to give.
    for (const Damage* damage : {&all[0], &all[1]}) {
        SCOPED_TRACE(damage->what);
        const std::string path = damaged(*damage, _media, _mediaB);
        FileStorage storage;
        ASSERT_TRUE(storage.openReadOnly(path));
        const uint32_t a = _media[_mediaB - 1];
        MediaTrackIterator media(storage);
        ASSERT_TRUE(media.seek(PagePosition(a, header(path, a, PageLayout::LastItemOffset))));
        MediaElement frame;
        ASSERT_TRUE(media.read(frame));
        std::vector<uint8_t> payload;
        EXPECT_EQ(damage == &all[0], media.readPayload(frame, payload));
        EXPECT_EQ(damage == &all[0] ? frame.payloadSize() : 0u, payload.size());
        storage.close(false);
    }
}

}  // namespace
}  // namespace vorlan
