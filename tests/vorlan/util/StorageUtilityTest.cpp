/*
 * Checks how StorageUtility loads pages named by type, number and stamp, follows chain links in
 * both directions, decides whether a track is empty, and writes fresh pages. The fixture formats
 * an eight-page file through its super block. writeChain then builds doubly linked pages through
 * the pager and records their first and last pages in the track list. Each test damages headers,
 * links or track entries in turn and reads the VorlanException code through codeOf. PageLoadError
 * marks a page that cannot be loaded, and PageLinkError marks a link that cannot be followed.
 */
#include "vorlan/util/StorageUtility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/VorlanException.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/Page.h"

namespace vorlan {
namespace {

constexpr uint32_t kPageSize = 4096;
// Eight pages numbered from 0, so kPageCount + 1 lies past the end of the storage.
constexpr uint32_t kPageCount = 8;

// Exposes openDevicePair so that SetUp can open the raw file and format the super block itself.
class OpenFileStorage : public FileStorage {
public:
    using FileStorage::openDevicePair;
};

// A formatted storage with chains built page by page through the pager.
class StorageUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = _directory.file("storage.kvf");
        File::create(path, 1);
        ASSERT_TRUE(_storage.openDevicePair(path, false));
        SuperBlock& superBlock = _storage.superBlock();
        superBlock.load(_storage.readHandle(), _storage.writeHandle(), 0, 512);
        FormatParameters parameters;
        parameters.pageSize = kPageSize;
        // The super block is formatted for kPageCount pages and committed, so pages created
        // afterwards carry its checksum.
        superBlock.format(parameters, kPageCount, 1);
        superBlock.commit();
    }
    // Empties the page cache before the storage and the directory are destroyed.
    void TearDown() override { _storage.pageCache().clear(); }

    // Writes a chain of `type` over `pages`, linked both ways, and names it in the track list.
    // Returns the stamps of the pages.
    std::vector<uint32_t> writeChain(const PageType& type, const std::vector<uint32_t>& pages,
                                     uint32_t itemsPerPage = 1) {
        std::vector<uint32_t> stamps;
        Page previous(&_storage.superBlock(), &_storage.pageCache());
        for (size_t i = 0; i < pages.size(); ++i) {
            Page page(&_storage.superBlock(), &_storage.pageCache());
            // Item size is 64. Each page after the first links back to its predecessor's number
            // and stamp. For {3, 1, 6}, page 1 is created with previous 3 and stamps[0].
            page.create(type, pages[i], 64, i == 0 ? 0 : pages[i - 1], i == 0 ? 0 : stamps.back(), nullptr);
            page.setItemCount(itemsPerPage);
            page.setAuxiliary(1000 + pages[i]);
            // The stamp is read after the item count and auxiliary are set, so the recorded stamp
            // is the one this page actually has.
            stamps.push_back(page.checksum());
            if (i > 0) {
                // The predecessor's stamp is already known, but its forward link needs the new
                // page's stamp, so the predecessor is reloaded and patched afterwards.
                previous.load(pages[i - 1], false);
                previous.setNext(pages[i]);
                previous.setNextChecksum(page.checksum());
                previous.flush();
            }
            page.flush();
        }
        // The track list's first and last entries, with their stamps, are what loadFirstPage,
        // loadLastPage and isEmpty start from.
        _storage.superBlock().addTrack(type, TrackListItem::DefaultFlags, pages.front(), stamps.front());
        _storage.superBlock().updateTrackLast(type, pages.back(), stamps.back());
        return stamps;
    }

    Page newPage() { return Page(&_storage.superBlock(), &_storage.pageCache()); }

    testing::TemporaryDirectory _directory;
    OpenFileStorage _storage;
};

// Returns 0 when the action throws nothing. Any exception other than VorlanException passes
// through to the test.
int32_t codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const VorlanException& e) {
        return e.code();
    }
    return 0;
}

TEST_F(StorageUtilityTest, WalksAChainBothWays) {
    const std::vector<uint32_t> stamps = writeChain(PageType::Timeline, {3, 1, 6});
    StorageUtility utility(_storage);
    Page page(&_storage.superBlock(), &_storage.pageCache());

    utility.loadFirstPage(&page, PageType::Timeline, true);
    EXPECT_EQ(3u, page.pageNumber());
    // 1003 is the 1000 + 3 that writeChain gave to the chain's first page.
    EXPECT_EQ(1003u, utility.auxiliary());
    utility.loadNextPage(&page);
    EXPECT_EQ(1u, page.pageNumber());
    utility.loadNextPage(&page);
    EXPECT_EQ(6u, page.pageNumber());
    EXPECT_EQ(stamps[2], page.checksum());
    EXPECT_TRUE(page.isReadOnly());
    // Page 6 is last, so its next link is 0 and following it fails.
    EXPECT_EQ(VorlanError::PageLinkError, codeOf([&] { utility.loadNextPage(&page); })) << "end of chain";

    utility.loadLastPage(&page, PageType::Timeline, false);
    EXPECT_EQ(6u, page.pageNumber());
    EXPECT_FALSE(page.isReadOnly());
    utility.loadPreviousPage(&page);
    EXPECT_EQ(1u, page.pageNumber());
    // The page was writable before the step, so loadPreviousPage kept it writable.
    EXPECT_FALSE(page.isReadOnly()) << "loaded the way the page was";
    utility.loadPreviousPage(&page);
    EXPECT_EQ(3u, page.pageNumber());
    // Back on page 3, the auxiliary is again the first page's value.
    EXPECT_EQ(1003u, utility.auxiliary());

    // Header-only pages stay header-only.
    page.loadHeader(3, true);
    utility.loadNextPage(&page);
    EXPECT_EQ(1u, page.pageNumber());
    EXPECT_TRUE(page.isHeaderOnly());
    page.release();
}

TEST_F(StorageUtilityTest, PagesThatAreNotTheOnesNamedFailToLoad) {
    const std::vector<uint32_t> stamps = writeChain(PageType::Media, {2});
    // Page 4 comes from an earlier format: the right type and stamp, another super block stamp.
    {
        // The type and stamp are right, but the super checksum is off by one, as if the page had
        // been written under another format.
        Page stale = newPage();
        stale.create(PageType::Media, 4, 0, 0, 0, nullptr);
        stale.setChecksum(0x4444);
        stale.setSuperChecksum(_storage.superBlock().checksum() + 1);
        stale.flush();
    }
    StorageUtility utility(_storage);
    Page page = newPage();
    // Every case must throw PageLoadError and leave the page released, so that pageNumber reads 0
    // afterwards.
    const struct {
        const char* what;
        PageType type;
        uint32_t pageNumber;
        uint32_t checksum;
    } cases[] = {
        {"wrong type", PageType::Event, 2, stamps[0]},
        {"wrong stamp", PageType::Media, 2, stamps[0] + 1},
        {"earlier format", PageType::Media, 4, 0x4444},
        {"page 0", PageType::Media, 0, 0},
        {"beyond the storage", PageType::Media, kPageCount + 1, stamps[0]},
        {"absurd page number", PageType::Media, 0xFFFFFFFF, stamps[0]},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VorlanError::PageLoadError, codeOf([&] { utility.loadPage(&page, c.type, c.pageNumber, c.checksum, true); }))
            << c.what;
        EXPECT_EQ(0u, page.pageNumber()) << c.what << ": the page is released";
    }
    EXPECT_EQ(VorlanError::PageLoadError, codeOf([&] { utility.loadFirstPage(&page, PageType::Event, true); }))
        << "no chain of that type";
    // The same page loads once type, number and stamp all match.
    utility.loadPage(&page, PageType::Media, 2, stamps[0], true);
    EXPECT_EQ(2u, page.pageNumber());
    page.release();
}

TEST_F(StorageUtilityTest, BrokenLinksFailToFollow) {
    writeChain(PageType::Timeline, {1, 2, 3});
    StorageUtility utility(_storage);
    Page page = newPage();

    // Page 2 re-created since: its stamp no longer matches the link.
    {
        // Re-creating page 2 with a zero previous stamp gives it a new stamp, so page 1's next
        // checksum no longer matches it.
        Page recreated = newPage();
        recreated.create(PageType::Timeline, 2, 64, 1, 0, nullptr);
        recreated.flush();
        recreated.release();
    }
    utility.loadFirstPage(&page, PageType::Timeline, true);
    EXPECT_EQ(VorlanError::PageLinkError, codeOf([&] { utility.loadNextPage(&page); }));

    // A successor that points back elsewhere, or is of another type.
    const std::vector<uint32_t> stamps = writeChain(PageType::Event, {4, 5});
    {
        // Page 5 names 6 as its predecessor instead of 4, so the back link fails to check out.
        Page wrong = newPage();
        wrong.load(5, false);
        wrong.setPrevious(6);
        wrong.flush();
    }
    utility.loadFirstPage(&page, PageType::Event, true);
    EXPECT_EQ(VorlanError::PageLinkError, codeOf([&] { utility.loadNextPage(&page); }));
    {
        Page wrong = newPage();
        wrong.load(5, false);
        // The back link is restored, but the type now differs from the chain's type.
        wrong.setPrevious(4);
        wrong.setType(PageType::Media);
        wrong.flush();
    }
    utility.loadFirstPage(&page, PageType::Event, true);
    EXPECT_EQ(VorlanError::PageLinkError, codeOf([&] { utility.loadNextPage(&page); }));

    // A link to a page outside the storage is refused without a read.
    {
        Page wrong = newPage();
        wrong.load(4, false);
        // This next link points far past kPageCount.
        wrong.setNext(0xFFFFFFF0);
        wrong.flush();
    }
    utility.loadFirstPage(&page, PageType::Event, true);
    EXPECT_EQ(VorlanError::PageLinkError, codeOf([&] { utility.loadNextPage(&page); }));
    page.release();
}

TEST_F(StorageUtilityTest, Emptiness) {
    StorageUtility utility(_storage);
    EXPECT_TRUE(utility.isEmpty(PageType::Timeline)) << "no chain";
    writeChain(PageType::Timeline, {1, 2});
    EXPECT_FALSE(utility.isEmpty(PageType::Timeline)) << "two pages";
    // One page with zero items counts as empty. Two pages holding records do not.
    writeChain(PageType::Event, {3}, 0);
    EXPECT_TRUE(utility.isEmpty(PageType::Event)) << "one page without records";
    writeChain(PageType::Media, {4}, 2);
    EXPECT_FALSE(utility.isEmpty(PageType::Media));

    // A wrong first stamp makes isEmpty fail the load rather than answer.
    _storage.superBlock().updateTrackFirst(PageType::Media, 4, 0x1234);
    EXPECT_EQ(VorlanError::PageLoadError, codeOf([&] { utility.isEmpty(PageType::Media); })) << "wrong stamp";
    // 9999 is outside the eight pages, for the first and last entries alike.
    _storage.superBlock().updateTrackFirst(PageType::Event, 9999, 0);
    _storage.superBlock().updateTrackLast(PageType::Event, 9999, 0);
    EXPECT_EQ(VorlanError::PageLoadError, codeOf([&] { utility.isEmpty(PageType::Event); })) << "bad page number";
}

TEST_F(StorageUtilityTest, CreatePageWritesStraightToTheDevice) {
    writeChain(PageType::Media, {5});
    StorageUtility utility(_storage);
    utility.createPage(PageType::Null, 5, 0, 0);  // clears page 5
    // Clearing the cache makes loadHeader read page 5 from the file itself.
    _storage.pageCache().clear();

    Page page = newPage();
    page.loadHeader(5, true);
    EXPECT_EQ(PageType::Null, page.type());
    EXPECT_EQ(0u, page.checksum());
    EXPECT_EQ(0u, page.itemSize());
    EXPECT_EQ(0u, page.itemCount());
    page.release();

    // Loading with the same 0xABCD stamp succeeds, which shows that createPage wrote the given
    // stamp and item size.
    utility.createPage(PageType::Info, 6, 16, 0xABCD);
    utility.loadPage(&page, PageType::Info, 6, 0xABCD, true);
    EXPECT_EQ(16u, page.itemSize());
    page.release();
}

}  // namespace
}  // namespace vorlan
