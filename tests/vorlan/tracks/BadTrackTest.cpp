// The bad track is only checked when a storage opens: a page that cannot take one more 4-byte
// record makes the open fail with "Bad Page Full".
#include "vorlan/tracks/BadTrack.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/VorlanException.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"

namespace vorlan {
namespace {

constexpr uint32_t kPageSize = 4096;
// (4096 - 128) / 4 gives 992 records for one page; the open checks whether the page can take one
// more.
constexpr uint32_t kRecords = (kPageSize - 128) / BadTrack::RecordSize;  // 992

class BadTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("bad.kvf");
        File::create(_path, 1);
        // 8192 bytes plus room for 16 pages of 4096 bytes.
        _storage.setSize(8192 + 16ull * kPageSize);
        // Opening the freshly created, unformatted file is expected to fail before format is
        // called.
        ASSERT_FALSE(_storage.open(_path));
        // The storage is formatted with 4096-byte pages so that kRecords matches the pages it
        // writes.
        _storage.format(smallPages());
    }
    static FormatParameters smallPages() {
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        return parameters;
    }
    void TearDown() override { _storage.close(false); }

    // A BAD page holding `records` records, named in the track list, as a device that kept
    // such a list would leave it.
    void addBadPage(uint32_t records) {
        const uint32_t number = _storage.allocatePage(PageType::Bad);
        // A page number of 0 is treated here as a failed allocation.
        ASSERT_NE(0u, number);
        Page page(&_storage.superBlock(), &_storage.pageCache());
        page.create(PageType::Bad, number, BadTrack::RecordSize, 0, 0, nullptr);
        page.setItemCount(records);
        // The last record starts one RecordSize before the end of the data; with 3 records that is
        // IndexData + 8. With no records the offset is left unset.
        if (records > 0) page.setLastItemOffset(Page::IndexData + (records - 1) * BadTrack::RecordSize);
        page.flush();
        // The page is registered as the last page of the Bad track, with its checksum, and the
        // superblock commit makes this visible to the next open.
        _storage.updateTrackLast(PageType::Bad, number, page.checksum());
        _storage.superBlock().commit();
    }

    testing::TemporaryDirectory _directory;
    std::string _path;
    FileStorage _storage;
};

TEST_F(BadTrackTest, OpenFailsOnlyWhenTheBadPageIsFull) {
    struct Case {
        uint32_t records;
        bool opens;
    };
    // Empty, one record, one short of full (991) and full (992); only the full page must make the
    // open fail.
    const Case cases[] = {{0, true}, {1, true}, {kRecords - 1, true}, {kRecords, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        // Each case reopens and reformats, which discards the bad page of the previous case.
        ASSERT_TRUE(_storage.open(_path));
        _storage.format(smallPages());
        addBadPage(c.records);
        ASSERT_TRUE(_storage.close(true));

        if (c.opens) {
            EXPECT_TRUE(_storage.open(_path));
            EXPECT_TRUE(_storage.badTrack().hasPage());
            continue;
        }
        // A full bad page makes open throw a VorlanException rather than return false.
        try {
            _storage.open(_path);
            ADD_FAILURE() << "the open went through";
        } catch (const VorlanException& e) {
            EXPECT_EQ(VorlanError::BadPageFull, e.code());
            EXPECT_STREQ("Bad Page Full", e.message());
        }
        // The failed open leaves the storage closed.
        EXPECT_FALSE(_storage.isOpen());
    }
}

TEST_F(BadTrackTest, AStorageWithoutABadPageHasNoBadTrack) {
    ASSERT_TRUE(_storage.close(true));
    ASSERT_TRUE(_storage.open(_path));
    EXPECT_FALSE(_storage.badTrack().hasPage());
    // The bad track has no page, and the track registry lists no Bad track either.
    EXPECT_FALSE(_storage.trackRegistry().hasTrack(PageType::Bad));
}

}  // namespace
}  // namespace vorlan
