// Reading the media track frame by frame when frames are nearly as big as a page: the tail of
// such a frame can fill the next page so that no record starts there, and reading must go on
// past that page to the frames after it. A size no page pair can hold is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/tracks/MediaTrack.h"
#include "vorlan/tracks/MediaTrackIterator.h"
#include "vorlan/util/StorageVerifier.h"

namespace vorlan {
namespace {

constexpr uint32_t kPageSize = 16384;

TEST(MediaTrackIteratorTest, FramesNearlyAPageBigAreAllReadBackWhole) {
    testing::TemporaryDirectory directory;
    const std::string path = directory.file("big.kvf");
    File::create(path, 1);
    FileStorage storage;
    storage.setSize(8192 + 40ull * kPageSize);
    ASSERT_FALSE(storage.open(path));
    FormatParameters parameters;
    parameters.pageSize = kPageSize;
    storage.format(parameters);

    // The third frame's header lands 70 bytes before the end of the first page, and its tail then
    // fills the second page but for 6 bytes: the fourth frame's header starts a third page.
    const uint32_t dataArea = kPageSize - Page::IndexData;
    const uint32_t second = dataArea - (64 + 5000) - 64 - 70;
    const std::vector<uint32_t> sizes = {5000, second, dataArea, 700, 800};
    std::vector<std::vector<uint8_t>> written;
    for (size_t k = 0; k < sizes.size(); ++k) {
        std::vector<uint8_t> payload(sizes[k]);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(k * 7 + i);
        MediaElement frame;
        frame.setMask(BitMask32(1));
        frame.setData(payload.data());
        frame.setDataSize(sizes[k]);
        PagePosition at;
        storage.writeMedia(at, frame);
        written.push_back(payload);
    }
    ASSERT_TRUE(storage.close(true));
    ASSERT_TRUE(storage.open(path));

    MediaTrackIterator media(storage);
    std::vector<std::vector<uint8_t>> read;
    for (bool more = media.first(); more; more = media.next()) {
        MediaElement header;
        std::vector<uint8_t> payload;
        ASSERT_TRUE(media.read(header));
        ASSERT_TRUE(media.readPayload(header, payload)) << "frame " << read.size();
        read.push_back(payload);
    }
    EXPECT_EQ(written.size(), read.size());
    EXPECT_TRUE(written == read);

    // The track's own step passes over that page too, both ways, and sees no overwrite in it.
    std::vector<PagePosition> positions;
    for (bool more = media.first(); more; more = media.next()) positions.push_back(media.position());
    ASSERT_EQ(sizes.size(), positions.size());
    ASSERT_NE(positions[2].pageNumber() + 1, positions[3].pageNumber())
        << "a page lies between frames 3 and 4";
    Page page(&storage.superBlock(), &storage.pageCache());
    PagePosition at = positions[2];
    MediaElement header;
    ASSERT_TRUE(storage.mediaTrack().read(page, at, header));
    ASSERT_TRUE(storage.mediaTrack().next(page, at, header));
    EXPECT_EQ(positions[3], at);
    ASSERT_TRUE(storage.mediaTrack().previous(page, at, header));
    EXPECT_EQ(positions[2], at);

    // A damaged size asks for more than a page and the one after it can hold: refused before
    // anything is allocated for it.
    ASSERT_TRUE(media.first());
    MediaElement damaged;
    ASSERT_TRUE(media.read(damaged));
    damaged.setDataSize(0xF0000000u);
    std::vector<uint8_t> none;
    EXPECT_FALSE(media.readPayload(damaged, none));
    EXPECT_TRUE(none.empty());

    const std::optional<StorageFault> fault = StorageVerifier(storage).verify();
    EXPECT_FALSE(fault.has_value()) << fault->text();
    storage.close(false);
}

}  // namespace
}  // namespace vorlan
