// The inspector's summaries of a recorded storage: a chain that breaks off in the middle is
// summed up to the break, and the summary names where and why it stopped; the other tracks are
// summed up whole. The INFO map and the LOG messages are read from the pages the track list
// names, and a LOG page whose header is damaged is reported, not trusted.
#include "vorlan/util/StorageInspector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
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

// A storage of the fixture's geometry with two info settings and its own log.
void writeInfoAndLog(const std::string& path) {
    File::create(path, 1);
    FileStorage storage;
    storage.setSize(RecordedStorage::DeviceSize);
    storage.setStorageLogEnabled(true);
    ASSERT_FALSE(storage.open(path));
    FormatParameters parameters;
    parameters.pageSize = RecordedStorage::PageSize;
    parameters.info = {{"model", "KV-1"}, {"site", "north gate"}};
    storage.format(parameters);
    storage.log("a line of my own", 2, false);
    ASSERT_TRUE(storage.close(true));
}

TEST(StorageInspectorTest, InfoAndLogAreReadFromTheirPages) {
    testing::TemporaryDirectory directory;
    const std::string path = directory.file("kept.kvf");
    writeInfoAndLog(path);
    FileStorage storage;
    ASSERT_TRUE(storage.openReadOnly(path));
    StorageInspector inspector(storage);
    std::string problem;

    EXPECT_EQ((std::map<std::string, std::string>{{"model", "KV-1"}, {"site", "north gate"}}), inspector.info(problem));
    EXPECT_EQ("", problem);
    const std::vector<LogTrack::Message> messages = inspector.logMessages(problem);
    EXPECT_EQ("", problem);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(0u, messages.front().text.find("[FORMAT-")) << messages.front().text;
    const auto own = std::find_if(messages.begin(), messages.end(),
                                  [](const LogTrack::Message& m) { return m.text == "a line of my own"; });
    EXPECT_NE(messages.end(), own);
    EXPECT_EQ(messages.size(), storage.logMessages().size()) << "the storage's own reading agrees";
}

TEST(StorageInspectorTest, ADamagedLogPageIsReportedAndTheStorageStillOpens) {
    testing::TemporaryDirectory directory;
    const std::string path = directory.file("kept.kvf");
    writeInfoAndLog(path);
    const std::vector<uint32_t> log = RecordedStorage::chain(path, PageType::Log);
    ASSERT_EQ(1u, log.size());
    // More records than the page has slots.
    RecordedStorage::patchUInt32(path, RecordedStorage::pageOffset(log[0]) + PageLayout::ItemCount, 1000);

    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly);
        FileStorage storage;
        storage.setSize(RecordedStorage::DeviceSize);
        storage.setStorageLogEnabled(true);
        ASSERT_TRUE(readOnly ? storage.openReadOnly(path) : storage.open(path));
        std::string problem;
        EXPECT_TRUE(StorageInspector(storage).logMessages(problem).empty());
        EXPECT_NE(std::string::npos, problem.find("page " + std::to_string(log[0]))) << problem;
        EXPECT_TRUE(storage.logMessages().empty());
        EXPECT_EQ("KV-1", storage.info("model").value_or("?"));
        // Logging goes on to the trace; the page the track list names is not replaced.
        storage.log("after the damage", 2, true);
        EXPECT_EQ(log, std::vector<uint32_t>{storage.trackRegistry().find(PageType::Log)->lastPage()});
        EXPECT_TRUE(storage.close(true));
    }
    EXPECT_EQ(1000u, RecordedStorage::readUInt32(path, RecordedStorage::pageOffset(log[0]) + PageLayout::ItemCount))
        << "the damaged page is left for a repair";
}

}  // namespace
}  // namespace vorlan
