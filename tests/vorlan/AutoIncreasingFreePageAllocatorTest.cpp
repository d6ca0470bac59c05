/*
 * Tests an allocator of page numbers that grows a high-water mark one page at a time from 1 up to
 * a limit, hands freed pages back before growing, and returns 0 when it has nothing left. Freed
 * pages are reused in the order they were freed; freeing a page that is already free, or lies
 * beyond the grown pages, only traces a warning. init reads a file storage to learn how many pages
 * exist and which are not consumable, extract takes a page out of use for good, and release drops
 * everything but the limit. CapturingTraceSink catches the trace lines that free, freeRange and
 * dump write.
 */
#include "vorlan/AutoIncreasingFreePageAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/CapturingTraceSink.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/pager/FormatParameters.h"
#include "vorlan/pager/PageType.h"
#include "vorlan/pager/TrackListItem.h"

namespace vorlan {
namespace {

using testing::CapturingTraceSink;
using testing::TemporaryDirectory;

// 512 KiB, the page size most of these files are laid out in.
constexpr uint32_t PageSize = 524288;
constexpr uint32_t OpenedLimit = AutoIncreasingFreePageAllocator::OpenedStorageLimit;

// A file storage opened only as far as init looks at it: the device pair on the file and a super
// block in memory with the chosen page size and track list.
class AllocatorStorage : public FileStorage {
public:
    // Throws when the device pair cannot be opened; the default page count of 2047 becomes the
    // allocator's limit after init.
    AllocatorStorage(const std::string& path, uint32_t pageSize, bool withTrack, uint32_t pageCount = 2047) {
        if (!openDevicePair(path, false)) throw std::runtime_error("cannot open " + path);
        FormatParameters parameters;
        parameters.pageSize = pageSize;
        superBlock().format(parameters, pageCount, 1);
        // Without this track, init learns no existing pages from the file, as the "no tracks" case
        // shows.
        if (withTrack) superBlock().addTrack(PageType::Timeline, TrackListItem::DefaultFlags, 1, 0x1234);
    }
};

// An allocator that has grown to `grown` pages under `limit`.
void grow(AutoIncreasingFreePageAllocator& allocator, uint32_t limit, uint32_t grown) {
    allocator.setLimit(limit);
    // Growth must hand out 1, 2, 3 and onward in order; an ASSERT failure here only leaves this
    // helper, so the calling test goes on.
    for (uint32_t page = 1; page <= grown; ++page) ASSERT_EQ(page, allocator.allocate());
}

std::vector<uint32_t> allocateMany(AutoIncreasingFreePageAllocator& allocator, size_t count) {
    std::vector<uint32_t> pages;
    for (size_t i = 0; i < count; ++i) pages.push_back(allocator.allocate());
    return pages;
}

TEST(AutoIncreasingFreePageAllocatorTest, GrowsOnePageAtATimeUpToTheLimit) {
    AutoIncreasingFreePageAllocator allocator;
    // Before setLimit the limit is 0, so nothing can be handed out, and 0 is the answer for no
    // page.
    EXPECT_EQ(0u, allocator.allocate()) << "limit 0 before the storage sets its size";
    allocator.setLimit(2047);
    EXPECT_EQ(2047u, allocator.freePageCount());
    for (uint32_t page = 1; page <= 2047; ++page) ASSERT_EQ(page, allocator.allocate());
    // Past the limit, every further call keeps returning 0 rather than wrapping or throwing.
    EXPECT_EQ(0u, allocator.allocate());
    EXPECT_EQ(0u, allocator.allocate());
    EXPECT_EQ(2047u, allocator.highWaterMark());
    EXPECT_EQ(0u, allocator.freePageCount());
}

// Each case starts with pages 1..10 handed out under a limit of 2047.
TEST(AutoIncreasingFreePageAllocatorTest, FreedPagesComeBackOldestFirst) {
    // Page 50 was never grown, so it counts as free already and only a warning is traced; page 0
    // is ignored without any trace; a twice-freed 7 is handed back once before growth resumes at
    // 11.
    const struct {
        const char* name;
        std::vector<uint32_t> freed;
        std::vector<uint32_t> next;
        std::vector<std::string> trace;
    } cases[] = {
        {"in the order freed, then growth", {7, 3}, {7, 3, 11}, {}},
        {"a page freed twice comes back once",
         {7, 7},
         {7, 11, 12},
         {"[WARNNING] 7 is already in free page list\n"}},
        {"a page never grown is free already",
         {50},
         {11, 12},
         {"[WARNNING] 50 is already in free page list\n"}},
        {"page 0 is no page", {0}, {11}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoIncreasingFreePageAllocator allocator;
        grow(allocator, 2047, 10);
        CapturingTraceSink sink;
        // The sink is made after grow, so only the lines that free traces are caught.
        for (uint32_t page : c.freed) allocator.free(page);
        EXPECT_EQ(c.trace, sink.lines());
        EXPECT_EQ(c.next, allocateMany(allocator, c.next.size()));
    }
}

TEST(AutoIncreasingFreePageAllocatorTest, FreePageCountIsFreeListPlusGrowthRoom) {
    // The count is the freed pages plus limit − high-water mark, that room being 0 when the limit
    // is lower: 2047 − 10 + 2 = 2039, and with a limit of 5 under a mark of 10 only the one freed
    // page counts.
    const struct {
        const char* name;
        uint32_t limit;
        uint32_t grown;
        std::vector<uint32_t> freed;
        uint32_t limitAfter;
        uint32_t count;
    } cases[] = {
        {"fresh", 2047, 0, {}, 2047, 2047},
        {"grown and freed", 2047, 10, {3, 4}, 2047, 2039},
        {"full but for a freed page", 2047, 2047, {5}, 2047, 1},
        // A device made smaller after growth: no room, and no wrap-around.
        {"limit below the high-water mark", 2047, 10, {2}, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoIncreasingFreePageAllocator allocator;
        grow(allocator, c.limit, c.grown);
        for (uint32_t page : c.freed) allocator.free(page);
        allocator.setLimit(c.limitAfter);
        EXPECT_EQ(c.count, allocator.freePageCount());
        // A small count is exactly what allocate can still deliver.
        if (c.count <= 3) {
            for (uint32_t i = 0; i < c.count; ++i) EXPECT_NE(0u, allocator.allocate());
            EXPECT_EQ(0u, allocator.allocate());
        }
    }
}

TEST(AutoIncreasingFreePageAllocatorTest, FreeRangeSkipsPagesThatAreFreeAlready) {
    AutoIncreasingFreePageAllocator allocator;
    grow(allocator, 2047, 10);
    allocator.free(7);
    const struct {
        uint32_t page;
        bool free;
    } before[] = {{0, false}, {6, false}, {7, true}, {10, false}, {11, true}, {0xFFFFFFFF, true}};
    for (const auto& c : before) EXPECT_EQ(c.free, allocator.isFree(c.page)) << c.page;

    CapturingTraceSink sink;
    // Each page of 5..9 is traced as it is freed; 7, already in the list, adds a warning and is
    // not added again.
    allocator.freeRange(5, 9);
    EXPECT_EQ(std::vector<std::string>({"[5 is free page]\n", "[6 is free page]\n", "[7 is free page]\n",
                                        "[WARNNING] 7 is already in free page list\n", "[8 is free page]\n",
                                        "[9 is free page]\n"}),
              sink.lines());
    for (uint32_t page = 5; page <= 9; ++page) EXPECT_TRUE(allocator.isFree(page)) << page;
    EXPECT_FALSE(allocator.isFree(10));
    // 2037 pages of growth room plus the 5 pages in the list make 2042.
    EXPECT_EQ(2047u - 10u + 5u, allocator.freePageCount());
    // 7 was freed first so it comes back first, then 5, 6, 8 and 9, then growth at 11.
    EXPECT_EQ(std::vector<uint32_t>({7, 5, 6, 8, 9, 11}), allocateMany(allocator, 6));
}

TEST(AutoIncreasingFreePageAllocatorTest, FreeRangeBeyondTheGrownPagesIsOneRun) {
    // The pages above the high-water mark up to last are reported in one warning instead of being
    // walked page by page; a first above last frees nothing and traces nothing.
    const struct {
        uint32_t first;
        uint32_t last;
        std::vector<std::string> trace;
        std::vector<uint32_t> next;
    } cases[] = {
        // Would walk four billion pages one by one, and wrap around at the top.
        {9,
         0xFFFFFFFF,
         {"[9 is free page]\n", "[10 is free page]\n",
          "[WARNNING] 11~4294967295 is already in free page list\n"},
         {9, 10, 11}},
        {0xFFFFFFFF, 0xFFFFFFFF, {"[WARNNING] 4294967295~4294967295 is already in free page list\n"}, {11}},
        {9, 3, {}, {11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        AutoIncreasingFreePageAllocator allocator;
        grow(allocator, 2047, 10);
        CapturingTraceSink sink;
        allocator.freeRange(c.first, c.last);
        EXPECT_EQ(c.trace, sink.lines());
        EXPECT_EQ(c.next, allocateMany(allocator, c.next.size()));
    }
}

// The growth room, 1501 to 2047 (547 pages), is listed first as entry 0, then each freed page in
// the order freed, for a total of 547 + 2 = 549.
TEST(AutoIncreasingFreePageAllocatorTest, DumpListsGrowthRoomThenFreedPages) {
    AutoIncreasingFreePageAllocator allocator;
    grow(allocator, 2047, 1500);
    allocator.free(4);
    allocator.free(1234);
    CapturingTraceSink sink;
    allocator.dump();
    EXPECT_EQ(std::vector<std::string>({
                  "[Free Page List]-------------------------------------------\n",
                  "[ 0] (   1501 ~    2047)  COUNT = 547\n",
                  "[ 1] (      4 ~       4)  COUNT = 1\n",
                  "[ 2] (   1234 ~    1234)  COUNT = 1\n",
                  "Total Free Page Count: 549\n",
                  "-----------------------------------------------------------\n",
              }),
              sink.lines());
}

class AllocatorInitTest : public ::testing::Test {
protected:
    // A new storage file of `size` bytes (sparse) for each call.
    std::string makeFile(uint64_t size) {
        // A counter in the name gives each call its own file, so no two cases share one.
        const std::string path = _directory.file("storage" + std::to_string(_files++) + ".kvf");
        File::create(path, size);
        return path;
    }

    TemporaryDirectory _directory;
    int _files = 0;
};

TEST_F(AllocatorInitTest, LearnsTheExistingPagesFromTheFileSize) {
    // With a track, pages are counted in the file after its first 4096 bytes, rounded down, and
    // the mark is one past them: 10.5 pages of 524288 bytes round to 10, giving mark 11 and next
    // 12. Under 4096 bytes or a page size of 0 counts no pages; with page size 1 the count is held
    // at OpenedLimit, so the room is 0 and allocate returns 0.
    const struct {
        const char* name;
        bool withTrack;
        uint32_t pageSize;
        uint64_t fileSize;
        uint32_t highWaterMark;
        uint32_t limit;     // the storage's page count bounds growth
        uint32_t existing;  // pages 1..existing are not consumable
        uint32_t next;      // the first page allocate hands out
    } cases[] = {
        {"whole pages", true, PageSize, 4096 + 10ull * PageSize, 11, 2047, 10, 12},
        {"last page written in part", true, PageSize, 4096 + 10ull * PageSize + PageSize / 2, 11, 2047, 10, 12},
        {"small pages", true, 4096, 4096 + 3 * 4096, 4, 2047, 3, 5},
        {"shorter than the super block", true, PageSize, 1000, 1, 2047, 0, 2},
        {"super block only", true, PageSize, 4096, 1, 2047, 0, 2},
        {"page size 0", true, 0, 4096 + 10ull * PageSize, 1, 2047, 0, 2},
        // Growth could never go on; the count stops at the limit instead of wrapping.
        {"more pages than the limit", true, 1, 4096 + uint64_t{OpenedLimit} + 5, OpenedLimit + 1, OpenedLimit,
         OpenedLimit, 0},
        // Growth stops at the page count whatever the file holds.
        {"no tracks", false, PageSize, 4096 + 10ull * PageSize, 0, 2047, 0, 1},
        {"a storage of three pages", false, PageSize, 4096 + 10ull * PageSize, 0, 3, 0, 1},
    };
    // A page no case's file holds: only an extract could have made it not consumable.
    const uint32_t beyondEveryFile = OpenedLimit + 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AllocatorStorage storage(makeFile(c.fileSize), c.pageSize, c.withTrack, c.limit);
        AutoIncreasingFreePageAllocator allocator;
        // State of an earlier open that init must not keep.
        grow(allocator, 2047, 3);
        allocator.free(2);
        allocator.extract(beyondEveryFile);

        allocator.init(storage);
        EXPECT_EQ(c.highWaterMark, allocator.highWaterMark());
        EXPECT_EQ(c.limit, allocator.limit());
        // Page 1 is consumable only when the file holds no existing pages.
        EXPECT_EQ(c.existing == 0, allocator.consumable(1));
        EXPECT_FALSE(c.existing > 0 && allocator.consumable(c.existing));
        EXPECT_TRUE(allocator.consumable(c.existing + 1));
        EXPECT_TRUE(allocator.consumable(beyondEveryFile));
        // Worked out so that a mark above the limit gives a room of 0 instead of wrapping.
        const uint32_t room = c.limit > c.highWaterMark ? c.limit - c.highWaterMark : 0;
        EXPECT_EQ(room, allocator.freePageCount());
        EXPECT_EQ(c.next, allocator.allocate());
    }
}

TEST_F(AllocatorInitTest, ExtractTakesAPageForGood) {
    AllocatorStorage storage(makeFile(4096 + 10ull * PageSize), PageSize, true);
    AutoIncreasingFreePageAllocator allocator;
    allocator.init(storage);

    EXPECT_EQ(12u, allocator.allocate());
    EXPECT_TRUE(allocator.consumable(12));
    // Only page 12 is taken; the page after it stays consumable.
    allocator.extract(12);
    EXPECT_FALSE(allocator.consumable(12));
    EXPECT_TRUE(allocator.consumable(13));

    // Taken again while it waits in the free list (an undone free): it must not come back.
    allocator.free(12);
    allocator.free(5);
    // Extracting 12 while it sits in the free list removes it from there too: a room of 2047 − 12
    // plus page 5 gives 2036, and allocate yields 5 and then 13.
    allocator.extract(12);
    EXPECT_FALSE(allocator.isFree(12));
    EXPECT_EQ(2047u - 12u + 1u, allocator.freePageCount());
    EXPECT_EQ(std::vector<uint32_t>({5, 13}), allocateMany(allocator, 2));
}

TEST_F(AllocatorInitTest, FormatBoundsGrowthByThePageCount) {
    // 4 KiB pages: the limit derived from the device size alone assumes 512 KiB pages.
    AllocatorStorage storage(makeFile(4096), 4096, false, 60);
    AutoIncreasingFreePageAllocator allocator;
    // formatHook sets the limit to the storage's page count of 60 whether the limit was 0 or 2047
    // before.
    allocator.setLimit(0);
    allocator.formatHook(storage);
    EXPECT_EQ(60u, allocator.limit());
    allocator.setLimit(2047);
    allocator.formatHook(storage);
    EXPECT_EQ(60u, allocator.limit());
}

TEST_F(AllocatorInitTest, ReleaseForgetsEverythingButTheLimit) {
    AllocatorStorage storage(makeFile(4096 + 10ull * PageSize), PageSize, true);
    AutoIncreasingFreePageAllocator allocator;
    allocator.init(storage);
    allocator.allocate();
    allocator.extract(12);
    allocator.free(4);

    // After release the mark is 0, the limit of 2047 stays, pages extracted or freed earlier are
    // plain again, and growth restarts at 1.
    allocator.release();
    EXPECT_EQ(0u, allocator.highWaterMark());
    EXPECT_EQ(2047u, allocator.limit());
    EXPECT_TRUE(allocator.consumable(4));
    EXPECT_TRUE(allocator.consumable(12));
    EXPECT_EQ(2047u, allocator.freePageCount());
    EXPECT_EQ(1u, allocator.allocate());
}

}  // namespace
}  // namespace vorlan
