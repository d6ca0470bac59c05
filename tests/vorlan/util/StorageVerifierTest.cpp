// The verifier on storages recorded through the engine: one that holds together (with the
// converter's "h264" behind it, and one that overwrote its oldest recording) passes and is
// counted as recorded; damage made behind the engine's back is reported with the track, the page
// and what is wrong, and random damage is answered without an exception.
#include "vorlan/util/StorageVerifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "tests/support/RecordedStorage.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/PageLayout.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/util/StorageInspector.h"

namespace vorlan {
namespace {

using testing::RecordedStorage;
using testing::TemporaryDirectory;

// Frames recorded into each storage. Both the media and timeline summaries must count exactly this
// many. It must also yield more than five media pages, because the damage cases use media[0]
// through media[3].
constexpr uint32_t kFrames = 300;

// Returns the first summary of that type, or nullptr. The pointer is valid only while `summaries`
// is unchanged.
const TrackSummary* find(const std::vector<TrackSummary>& summaries, const PageType& type) {
    for (const TrackSummary& summary : summaries) {
        if (summary.type == type) return &summary;
    }
    return nullptr;
}

// Decodes timeline record `index` of page `page`, lets `edit` change it (with the record after
// it at hand) and writes it back, all with the engine's own record code.
void editTimelineRecord(
    const std::string& path, uint32_t page, uint32_t index,
    const std::function<void(TimelineElement& record, const TimelineElement& next)>& edit) {
    // A copy of one page's bytes lets the Buffer decode records at offsets counted from the page
    // start.
    const std::vector<uint8_t> file = RecordedStorage::contents(path);
    const uint64_t pageStart = RecordedStorage::pageOffset(page);
    std::vector<uint8_t> bytes(
        file.begin() + static_cast<std::ptrdiff_t>(pageStart),
        file.begin() + static_cast<std::ptrdiff_t>(pageStart + RecordedStorage::PageSize));
    Buffer buffer(bytes.data(), RecordedStorage::PageSize, ByteOrder::LittleEndian);
    // Records sit back to back from IndexData, so index 10 starts at IndexData + 10 *
    // TimelineElement::Size.
    const uint32_t offset = PageLayout::IndexData + index * TimelineElement::Size;
    TimelineElement record, next;
    record.read(buffer, offset);
    // The slot after `index` is decoded as well, so `edit` can copy a neighbour's fields. The
    // callers here pass indexes 10 and 20.
    next.read(buffer, offset + TimelineElement::Size);
    edit(record, next);
    record.write(buffer, offset);
    // Only the edited record's bytes go back to the file at pageStart + offset. The rest of the
    // page stays as it is on disk.
    RecordedStorage::patch(
        path, pageStart + offset,
        std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + TimelineElement::Size));
}

TEST(StorageVerifierTest, ARecordedStorageVerifiesAndIsCountedAsRecorded) {
    TemporaryDirectory directory;
    const RecordedStorage recorded(directory.file("recorded.kvf"), kFrames);
    FileStorage storage;
    ASSERT_TRUE(storage.openReadOnly(recorded.path())) << "the closing h264 does not stand in the way";

    StorageVerifier verifier(storage);
    const std::optional<StorageFault> fault = verifier.verify();

    // An empty optional means the verifier walked every chain without finding a fault.
    ASSERT_FALSE(fault.has_value()) << fault->text();
    const std::vector<TrackSummary>& walked = verifier.summaries();
    // Exactly three chains are walked: media, timeline and recording table.
    ASSERT_EQ(3u, walked.size()) << "media, timeline and recording table";
    for (const PageType& type : {PageType::Media, PageType::Timeline}) {
        SCOPED_TRACE(StorageFault::typeText(type));
        const TrackSummary* summary = find(walked, type);
        ASSERT_NE(nullptr, summary);
        EXPECT_EQ(kFrames, summary->recordCount) << "every frame is stored and indexed";
        EXPECT_EQ(recorded.firstItemID(), summary->firstItemID);
        EXPECT_EQ(recorded.lastItemID(), summary->lastItemID);
        EXPECT_EQ(recorded.firstDateTime(), summary->firstDateTime);
        EXPECT_EQ(recorded.lastDateTime(), summary->lastDateTime);
        // The expected page count comes from the chain the test support follows in the raw file,
        // not from the verifier.
        EXPECT_EQ(RecordedStorage::chain(recorded.path(), type).size(), summary->pageCount);
    }
    ASSERT_NE(nullptr, find(walked, PageType::RecordingTable));
    EXPECT_GT(find(walked, PageType::RecordingTable)->recordCount, 0u);
    // The damage test indexes into this chain, so lowering kFrames makes it fail here first with a
    // clear message.
    EXPECT_GT(find(walked, PageType::Media)->pageCount, 5u)
        << "the damage cases below need a longer media chain";

    // The inspector adds up the page headers; the verifier counted the records themselves.
    const std::vector<TrackSummary> headers = StorageInspector(storage).summarize();
    // The two lists are compared index by index, which relies on the inspector and verifier
    // listing tracks in the same order; the type check below enforces this.
    ASSERT_EQ(walked.size(), headers.size());
    for (size_t i = 0; i < walked.size(); ++i) {
        SCOPED_TRACE(StorageFault::typeText(walked[i].type));
        EXPECT_EQ(walked[i].type, headers[i].type);
        EXPECT_EQ(walked[i].pageCount, headers[i].pageCount);
        EXPECT_EQ(walked[i].recordCount, headers[i].recordCount);
        EXPECT_EQ(walked[i].firstItemID, headers[i].firstItemID);
        EXPECT_EQ(walked[i].lastItemID, headers[i].lastItemID);
        EXPECT_EQ(walked[i].firstDateTime, headers[i].firstDateTime);
        EXPECT_EQ(walked[i].lastDateTime, headers[i].lastDateTime);
        // An empty stoppedBy means the inspector reached the end of every chain.
        EXPECT_FALSE(headers[i].stoppedBy.has_value());
    }
}

TEST(StorageVerifierTest, AStorageThatOverwroteItsOldestRecordingVerifies) {
    // Written straight through the storage, which, unlike the recorder, drops its oldest pages
    // when it is full: the chains then start at pages whose predecessors were freed.
    TemporaryDirectory directory;
    const std::string path = directory.file("cycled.kvf");
    // A storage formatted with twelve pages after the fixed 8192 bytes. The test relies on 1500
    // frames overflowing them, so the oldest pages are dropped.
    File::create(path, 1);
    {
        FileStorage storage;
        storage.setSize(8192 + 12ull * RecordedStorage::PageSize);
        ASSERT_FALSE(storage.open(path));
        FormatParameters parameters;
        parameters.pageSize = RecordedStorage::PageSize;
        storage.format(parameters);
        std::vector<uint8_t> payload(1500, 0x5A);
        for (uint32_t k = 0; k < 1500; ++k) {
            MediaElement frame;
            // Ten frames per key group, with sequence 0 to 9 inside it. The time moves one second
            // per group, so k = 23 is group 2, sequence 3, two seconds in.
            frame.setKeyGroup(k / 10);
            frame.setSequence(static_cast<uint16_t>(k % 10));
            frame.setMask(BitMask32(1));
            frame.setDateTime(DateTime(2026, 1, 1, 10, 0, 0).addSeconds(static_cast<int32_t>(k / 10)));
            frame.setData(payload.data());
            // Sizes range from 300 to 1499 bytes, all within the 1500-byte payload. For example, k
            // = 13 gives 300 + 1261 % 1200 = 361.
            frame.setDataSize(300 + (k * 97) % 1200);
            PagePosition at, indexed;
            storage.writeMedia(at, frame);
            // Each frame is indexed with the media position writeMedia just returned for it.
            storage.writeTimeline(indexed, frame, at);
        }
        ASSERT_TRUE(storage.close(true));
    }
    FileStorage storage;
    ASSERT_TRUE(storage.openReadOnly(path));
    StorageVerifier verifier(storage);

    const std::optional<StorageFault> fault = verifier.verify();

    ASSERT_FALSE(fault.has_value()) << fault->text();
    const TrackSummary* media = find(verifier.summaries(), PageType::Media);
    ASSERT_NE(nullptr, media);
    // 1500 frames were written, so the newest ID matches that count while the oldest surviving one
    // lies above 1.
    EXPECT_GT(media->firstItemID, 1u) << "the oldest frames were overwritten";
    EXPECT_EQ(1500u, media->lastItemID);
}

TEST(StorageVerifierTest, DamageIsReportedWithItsTrackAndPage) {
    TemporaryDirectory directory;
    const RecordedStorage recorded(directory.file("original.kvf"), kFrames);
    const std::vector<uint32_t> media = RecordedStorage::chain(recorded.path(), PageType::Media);
    const std::vector<uint32_t> timeline = RecordedStorage::chain(recorded.path(), PageType::Timeline);
    ASSERT_GT(media.size(), 5u);
    ASSERT_FALSE(timeline.empty());
    // The largest page number in any chain is taken as the page that ends the file. highestType
    // records which chain holds it.
    uint32_t highest = 0;  // the page that ends the file
    PageType highestType;
    for (const PageType& type : {PageType::Media, PageType::Timeline, PageType::RecordingTable}) {
        for (uint32_t page : RecordedStorage::chain(recorded.path(), type)) {
            if (page > highest) {
                highest = page;
                highestType = type;
            }
        }
    }
    // Absolute file offset of a header field of `page`.
    auto header = [](uint32_t page, uint32_t field) { return RecordedStorage::pageOffset(page) + field; };

    // Each case names the track and page the fault must be reported on, and a fragment its text
    // must contain.
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> damage;
        PageType track;
        uint32_t page;
        std::string says;
        // The damage reaches the records that open checks: the storage is refused there already.
        bool openRefuses = false;
    };
    const Case cases[] = {
        {"the stamp a link carries",
         [&](const std::string& path) {
             const uint64_t at = header(media[1], PageLayout::NextChecksum);
             // Flipping the lowest bit of the stamp media[1] keeps for its next link. The fault is
             // expected on media[2], the page that link leads to.
             RecordedStorage::patchUInt32(path, at, RecordedStorage::readUInt32(path, at) ^ 1);
         },
         PageType::Media, media[2], "links to it with"},
        {"a back link",
         [&](const std::string& path) {
             // media[2]'s back link now names media[0] instead of the page before it.
             RecordedStorage::patchUInt32(path, header(media[2], PageLayout::Previous), media[0]);
         },
         PageType::Media, media[2], "links back to page " + std::to_string(media[0])},
        {"the stamp of a back link",
         [&](const std::string& path) {
             const uint64_t at = header(media[2], PageLayout::PreviousChecksum);
             // XOR with 0x100 flips one bit of the stamp on media[2]'s back link.
             RecordedStorage::patchUInt32(path, at, RecordedStorage::readUInt32(path, at) ^ 0x100);
         },
         PageType::Media, media[2], "links back with the stamp"},
        {"a link into another chain",
         [&](const std::string& path) {
             // media[1]'s next link now leads to the first timeline page. It is reported there,
             // because that page's type does not fit the media chain.
             RecordedStorage::patchUInt32(path, header(media[1], PageLayout::Next), timeline[0]);
         },
         PageType::Media, timeline[0], "has the type 'TIML'"},
        {"a link back into the chain",
         [&](const std::string& path) {
             // media[3] now points back at media[1], closing a loop that is caught at media[3].
             RecordedStorage::patchUInt32(path, header(media[3], PageLayout::Next), media[1]);
         },
         PageType::Media, media[3], "the links run in a loop"},
        {"a link outside the storage",
         [&](const std::string& path) {
             // A page number far beyond the few pages this file holds.
             RecordedStorage::patchUInt32(path, header(media[1], PageLayout::Next), 0x00FFFFFF);
         },
         PageType::Media, media[1], "outside the storage's pages"},
        {"a record count",
         [&](const std::string& path) {
             const uint64_t at = header(media[1], PageLayout::ItemCount);
             // The header now claims one record more than the page stores.
             RecordedStorage::patchUInt32(path, at, RecordedStorage::readUInt32(path, at) + 1);
         },
         PageType::Media, media[1], "announces"},
        {"a timeline record naming another frame",
         [&](const std::string& path) {
             editTimelineRecord(path, timeline[0], 10,
                                [](TimelineElement& record, const TimelineElement& next) {
                                    // Record 10 takes record 11's media position, so it points at
                                    // a frame whose item ID differs from its own.
                                    record.setMediaPosition(next.mediaPosition());
                                });
         },
         PageType::Timeline, timeline[0], "which has the item ID"},
        {"a timeline record naming the middle of a payload",
         [&](const std::string& path) {
             editTimelineRecord(path, timeline[0], 10, [](TimelineElement& record, const TimelineElement&) {
                 const PagePosition at = record.mediaPosition();
                 // The position moves 8 bytes into the same frame's media record, where no record
                 // begins.
                 record.setMediaPosition(PagePosition(at.pageNumber(), at.offset() + 8));
             });
         },
         PageType::Timeline, timeline[0], "where no media record starts"},
        {"item IDs that go back",
         [&](const std::string& path) {
             editTimelineRecord(path, timeline[0], 20, [](TimelineElement& record, const TimelineElement&) {
                 // Record 20's media ID is lowered by 2 so that it falls below the IDs before it.
                 record.setMediaID(record.mediaID() - 2);
             });
         },
         PageType::Timeline, timeline[0], "the IDs do not ascend"},
        {"a file cut short inside its last page",
         [&](const std::string& path) {
             // The file now ends one byte after the last page's header, so the header survives but
             // its records are lost. When that page is media, open itself refuses the file, and
             // the case expects just that.
             RecordedStorage::truncate(path,
                                       RecordedStorage::pageOffset(highest) + PageLayout::HeaderSize + 1);
         },
         highestType, highest, "the file is truncated", highestType == PageType::Media},
    };
    // Each case damages a fresh copy of the original, so damage never accumulates from one case to
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = directory.file("damaged.kvf");
        std::filesystem::copy_file(recorded.path(), path, std::filesystem::copy_options::overwrite_existing);
        c.damage(path);
        FileStorage storage;
        // A case that open refuses cannot reach the verifier, so only the refusal is checked.
        if (c.openRefuses) {
            EXPECT_FALSE(storage.openReadOnly(path)) << "the newest frame the timeline names is cut off";
            continue;
        }
        ASSERT_TRUE(storage.openReadOnly(path)) << "damage that open does not look at";

        const std::optional<StorageFault> fault = StorageVerifier(storage).verify();

        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(c.track, fault->track) << fault->text();
        EXPECT_EQ(c.page, fault->page) << fault->text();
        // The fault must name both the track and the page, and its text must contain the expected
        // fragment.
        EXPECT_NE(std::string::npos, fault->text().find(c.says)) << fault->text();
    }
}

TEST(StorageVerifierTest, RandomDamageIsAnsweredWithoutExceptions) {
    TemporaryDirectory directory;
    const RecordedStorage recorded(directory.file("original.kvf"), kFrames);
    // The file size bounds the random offsets below.
    const uint64_t size = std::filesystem::file_size(recorded.path());
    // A fixed seed makes every round, and any failure, reproducible.
    std::mt19937 generator(20261212);
    int faults = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string path = directory.file("random.kvf");
        std::filesystem::copy_file(recorded.path(), path, std::filesystem::copy_options::overwrite_existing);
        // Each round writes 24 random bytes at random offsets, and the modulo keeps every offset
        // inside the file.
        for (int i = 0; i < 24; ++i) {
            RecordedStorage::patch(path, generator() % size, {static_cast<uint8_t>(generator())});
        }
        FileStorage storage;
        try {
            // Copies that open refuses never reach the verifier and are skipped.
            if (!storage.openReadOnly(path)) continue;
        } catch (const Exception&) {
            continue;  // open's own answer to damage; not what this test is about
        }
        // Neither the inspector nor the verifier may throw on damage that open accepted.
        EXPECT_NO_THROW({
            StorageInspector(storage).summarize();
            if (StorageVerifier(storage).verify()) ++faults;
        });
    }
    // At least one of the 40 rounds must be caught as a fault, so a verifier that never reports
    // anything fails.
    EXPECT_GT(faults, 0) << "some of the damage lands where the verifier looks";
}

}  // namespace
}  // namespace vorlan
