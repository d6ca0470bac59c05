// The inspector's summaries of a recorded storage: a chain that breaks off in the middle is
// summed up to the break, and the summary names where and why it stopped; the other tracks are
// summed up whole.
#include "vorlan/util/StorageInspector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/PageLayout.h"

namespace vorlan {
namespace {

using testing::RecordedStorage;

TEST(StorageInspectorTest, ABrokenChainIsSummedUpToTheBreak) {
    testing::TemporaryDirectory directory;
    const RecordedStorage recorded(directory.file("recorded.kvf"), 300);
    const std::vector<uint32_t> media = RecordedStorage::chain(recorded.path(), PageType::Media);
    ASSERT_GT(media.size(), 3u);
    const uint64_t before =
        uint64_t{RecordedStorage::readUInt32(recorded.path(),
                                             RecordedStorage::pageOffset(media[0]) + PageLayout::ItemCount)} +
        RecordedStorage::readUInt32(recorded.path(),
                                    RecordedStorage::pageOffset(media[1]) + PageLayout::ItemCount);
    RecordedStorage::patchUInt32(recorded.path(),
                                 RecordedStorage::pageOffset(media[2]) + PageLayout::Previous, media[0]);
    FileStorage storage;
    ASSERT_TRUE(storage.openReadOnly(recorded.path()));

    const std::vector<TrackSummary> summaries = StorageInspector(storage).summarize();

    ASSERT_EQ(3u, summaries.size());
    for (const TrackSummary& summary : summaries) {
        SCOPED_TRACE(StorageFault::typeText(summary.type));
        if (summary.type != PageType::Media) {
            EXPECT_FALSE(summary.stoppedBy.has_value());
            EXPECT_GT(summary.recordCount, 0u);
            continue;
        }
        EXPECT_EQ(2u, summary.pageCount);
        EXPECT_EQ(before, summary.recordCount);
        EXPECT_EQ(recorded.firstItemID(), summary.firstItemID);
        EXPECT_EQ(recorded.firstDateTime(), summary.firstDateTime);
        ASSERT_TRUE(summary.stoppedBy.has_value());
        EXPECT_EQ(media[2], summary.stoppedBy->page);
        EXPECT_NE(std::string::npos, summary.stoppedBy->what.find("links back to page"))
            << summary.stoppedBy->text();
    }
}

}  // namespace
}  // namespace vorlan
