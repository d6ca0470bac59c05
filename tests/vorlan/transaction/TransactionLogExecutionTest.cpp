// What each record kind does to a storage: whether it reports itself applied, what executing and
// rolling it back change on the device, in the allocator and in the track registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/VorlanException.h"
#include "tests/support/CapturingTraceSink.h"
#include "tests/vorlan/transaction/TransactionTestSupport.h"
#include "vorlan/transaction/AppendFreePageIntervalTransactionLog.h"
#include "vorlan/transaction/AppendFreePageTransactionLog.h"
#include "vorlan/transaction/DeleteTrackTransactionLog.h"
#include "vorlan/transaction/ExtractFreePageTransactionLog.h"
#include "vorlan/transaction/FlushPageTransactionLog.h"
#include "vorlan/transaction/UpdateTrackFirstTransactionLog.h"
#include "vorlan/transaction/UpdateTrackLastTransactionLog.h"

namespace vorlan {
namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;
using testing::Fault;
using testing::Transfer;

// Helpers read one track entry from three places: the super block in memory, the track registry,
// and the device.
class TransactionLogExecutionTest : public testing::TransactionFixture {
protected:
    std::optional<TrackListItem> registryEntry(const PageType& type) {
        return _storage.trackRegistry().find(type);
    }
    // find gives a negative index when the type is absent, which becomes nullopt. Otherwise the
    // index is cast and the item is copied out.
    std::optional<TrackListItem> memoryEntry(const PageType& type) {
        SuperBlock& superBlock = _storage.superBlock();
        const int index = superBlock.find(type);
        if (index < 0) return std::nullopt;
        return superBlock.item(static_cast<uint32_t>(index));
    }
    // The entry in memory, in the registry and on the device: all three must agree.
    std::optional<TrackListItem> entry(const PageType& type) {
        // Uses EXPECT rather than ASSERT, so a disagreement is reported but the in-memory entry is
        // still returned for the caller's own check.
        const std::optional<TrackListItem> memory = memoryEntry(type);
        EXPECT_EQ(memory, registryEntry(type)) << "registry in step with the super block";
        EXPECT_EQ(memory, storedEntry(type)) << "super block committed";
        return memory;
    }
    // Takes each page next to its checksum. The TrackListItem constructor wants both pages first,
    // then both checksums, so the arguments are reordered here.
    static TrackListItem item(const PageType& type, uint32_t first, uint32_t firstChecksum, uint32_t last,
                              uint32_t lastChecksum) {
        return TrackListItem(type, TrackListItem::DefaultFlags, first, last, firstChecksum, lastChecksum);
    }
};

// --- Kind 1 ---

TEST_F(TransactionLogExecutionTest, FlushPageWritesWhatItsFlagsSay) {
    // Each case gives the device writes expected for a flag pair. A page is 4096 bytes and a
    // sector 512. The dirty-sector case writes sector 3 at offset 3 × 512 = 1536, then the header
    // sector at 0. headerOnly overrides full.
    const struct {
        const char* what;
        bool headerOnly;
        bool full;
        Events writes;
    } cases[] = {
        {"dirty sectors", false, false, {"page 3 +1536 512", "page 3 +0 512"}},
        {"whole page", false, true, {"page 3 +0 4096"}},
        {"header only", true, false, {"page 3 +0 512"}},
        {"header only wins over full", true, true, {"page 3 +0 512"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Page page = newPage();
        page.create(PageType::Media, 3, 64, 0, 0, nullptr);
        // Marks sector 3, the one the dirty-sectors case expects to see written at +1536.
        touch(page, {3});
        FlushPageTransactionLog log(_storage, &page, c.headerOnly, c.full);
        // Drops the events from page setup, so only what follows is compared.
        _events.take();

        EXPECT_FALSE(log.isApplied()) << "the device holds another header";
        _events.take();
        log.execute();
        EXPECT_EQ(c.writes, _events.take());
        EXPECT_TRUE(log.isApplied());
        EXPECT_EQ(Events{}, _events.take()) << "isApplied only reads";
        // Release the page and clear the cache, so the next case builds page 3 afresh.
        page.release();
        _storage.pageCache().clear();
    }
}

// The record keeps the header as it was at construction. Once a changed header is flushed, the
// device no longer matches and isApplied turns false.
TEST_F(TransactionLogExecutionTest, FlushPageIsAppliedOnlyWhileTheDeviceHoldsTheRecordedHeader) {
    Page page = newPage();
    page.create(PageType::Media, 4, 64, 0, 0, nullptr);
    page.flush();
    FlushPageTransactionLog log(_storage, &page, false, false);
    EXPECT_TRUE(log.isApplied());

    page.setItemCount(1);  // the header changes after the record was made
    page.flush();
    EXPECT_FALSE(log.isApplied());
}

// Rollback is a no-op that only traces. The page stays written and still counts as applied.
TEST_F(TransactionLogExecutionTest, FlushPageCannotRollBack) {
    testing::CapturingTraceSink trace;
    Page page = newPage();
    page.create(PageType::Media, 5, 64, 0, 0, nullptr);
    FlushPageTransactionLog log(_storage, &page, false, false);
    log.execute();
    _events.take();

    log.rollback();
    EXPECT_EQ(Events{}, _events.take());
    EXPECT_TRUE(log.isApplied());
    EXPECT_TRUE(trace.contains("FlushPageTransactionLog 5 cannot rollback just ignore"));
}

TEST_F(TransactionLogExecutionTest, FlushPageWhoseHeaderCannotBeReadClearsThePage) {
    Page page = newPage();
    page.create(PageType::Media, 6, 64, 0, 0, nullptr);
    page.flush();
    FlushPageTransactionLog log(_storage, &page, false, false);
    // With the page released and the cache cleared, isApplied has to read the header from the
    // device, where the fault is injected.
    page.release();
    _storage.pageCache().clear();
    _events.take();

    testing::CapturingTraceSink trace;
    Fault fault;
    fault.kind = Transfer::Read;
    fault.offset = _storage.superBlock().pageOffset(6);
    // Two faulted reads cover both the first attempt and its single retry, so the header load
    // really fails.
    fault.count = 2;  // a failed read is tried once more
    _fileSystem.inject(fault);
    // On a failed header read, the record traces the failure and writes page 6 back whole. The
    // reload below shows a Null type and a zero checksum and item size.
    EXPECT_FALSE(log.isApplied());
    EXPECT_TRUE(trace.contains("[TRANSACTION] page header load fail ("));
    EXPECT_TRUE(trace.contains(") clear page 6"));
    EXPECT_EQ((Events{"page 6 +0 4096"}), _events.take()) << "the page is written whole";

    Page cleared = newPage();
    cleared.loadHeader(6, true);
    EXPECT_EQ(PageType::Null, cleared.type());
    EXPECT_EQ(0u, cleared.checksum());
    EXPECT_EQ(0u, cleared.itemSize());
}

// A record read from a journal buffer, zero-padded to 134 bytes, has no page object. Execute
// throws JournalError and writes nothing, while isApplied still compares against the device.
TEST_F(TransactionLogExecutionTest, FlushPageDecodedFromAJournalCannotWrite) {
    FlushPageTransactionLog log(_storage);
    Bytes bytes = {0x01, 0x00, 0x07, 0x00, 0x00, 0x00};
    bytes.resize(134, 0);
    Buffer buffer(bytes.data(), 134, ByteOrder::LittleEndian);
    log.read(buffer, 0);

    EXPECT_TRUE(log.isApplied()) << "an unwritten page reads as zeros, as the record holds";
    try {
        log.execute();
        ADD_FAILURE() << "no page to write";
    } catch (const VorlanException& e) {
        EXPECT_EQ(VorlanError::JournalError, e.code());
    }
    EXPECT_EQ(Events{}, _events.take());
}

// --- Kinds 2 and 3 ---

TEST_F(TransactionLogExecutionTest, ExtractFreePageTakesThePageFromTheAllocator) {
    IFreePageAllocator& allocator = _storage.freePageAllocator();
    allocate(5);
    allocator.free(5);
    _events.take();

    ExtractFreePageTransactionLog log(_storage, 5);
    EXPECT_FALSE(log.isApplied());
    log.execute();
    EXPECT_EQ((Events{"extract 5", "allocator commit"}), _events.take());
    EXPECT_TRUE(log.isApplied());
    EXPECT_FALSE(allocator.isFree(5));
    EXPECT_FALSE(allocator.consumable(5)) << "later flushes of the page are plain writes";
    EXPECT_EQ(6u, allocator.allocate()) << "page 5 is not handed out again";

    log.rollback();
    EXPECT_EQ((Events{"free 5", "allocator commit"}), _events.take());
    EXPECT_FALSE(log.isApplied());
    EXPECT_EQ(5u, allocator.allocate());
}

// Executing frees page 2 and commits. Rollback extracts it again, so the next allocation is 5
// rather than the freed 2.
TEST_F(TransactionLogExecutionTest, AppendFreePageGivesThePageBack) {
    IFreePageAllocator& allocator = _storage.freePageAllocator();
    allocate(4);
    _events.take();

    AppendFreePageTransactionLog log(_storage, 2);
    EXPECT_FALSE(log.isApplied());
    log.execute();
    EXPECT_EQ((Events{"free 2", "allocator commit"}), _events.take());
    EXPECT_TRUE(log.isApplied());

    log.rollback();
    EXPECT_EQ((Events{"extract 2", "allocator commit"}), _events.take());
    EXPECT_FALSE(log.isApplied());
    EXPECT_EQ(5u, allocator.allocate()) << "page 2 is taken again";
}

// --- Kinds 4 and 5 ---

TEST_F(TransactionLogExecutionTest, UpdateTrackLastMovesTheLastPageAndBack) {
    addTrack(PageType::Timeline, 2, 22, 3, 99);
    UpdateTrackLastTransactionLog log(_storage, PageType::Timeline, 5, 1234);
    EXPECT_FALSE(log.isApplied());

    log.execute();
    EXPECT_EQ(Events{"super block"}, _events.take());
    EXPECT_EQ(item(PageType::Timeline, 2, 22, 5, 1234), entry(PageType::Timeline));
    EXPECT_TRUE(log.isApplied());

    log.rollback();
    EXPECT_EQ(Events{"super block"}, _events.take());
    EXPECT_EQ(item(PageType::Timeline, 2, 22, 3, 99), entry(PageType::Timeline));
    EXPECT_FALSE(log.isApplied());
    EXPECT_TRUE(_listener.deleted.empty());
}

// With no Event entry present, the recorded previous page is 0. Execute creates an entry whose
// first and last are both 7/70. Rolling back to previous page 0 removes that entry and notifies
// the listener. The Media track is left as it was.
TEST_F(TransactionLogExecutionTest, RollingBackTheFirstLastPageRemovesTheTrack) {
    addTrack(PageType::Media, 1, 11, 1, 11);
    UpdateTrackLastTransactionLog log(_storage, PageType::Event, 7, 70);
    EXPECT_EQ(0u, log.previousPage());
    EXPECT_FALSE(log.isApplied());

    log.execute();
    EXPECT_EQ(item(PageType::Event, 7, 70, 7, 70), entry(PageType::Event)) << "a new entry";
    EXPECT_TRUE(log.isApplied());
    _events.take();

    log.rollback();
    EXPECT_EQ(Events{"super block"}, _events.take());
    EXPECT_EQ(std::nullopt, entry(PageType::Event));
    EXPECT_EQ(item(PageType::Media, 1, 11, 1, 11), entry(PageType::Media)) << "other tracks stay";
    EXPECT_EQ(std::vector<PageType>{PageType::Event}, _listener.deleted);
}

// The previous first page and checksum, 2 and 22, are captured at construction. Rollback restores
// them and leaves the last page at 6/66.
TEST_F(TransactionLogExecutionTest, UpdateTrackFirstMovesTheFirstPageAndBack) {
    addTrack(PageType::Timeline, 2, 22, 6, 66);
    UpdateTrackFirstTransactionLog log(_storage, PageType::Timeline, 4, 44);
    EXPECT_EQ(2u, log.previousPage());
    EXPECT_EQ(22u, log.previousChecksum());
    EXPECT_FALSE(log.isApplied());

    log.execute();
    EXPECT_EQ(Events{"super block"}, _events.take());
    EXPECT_EQ(item(PageType::Timeline, 4, 44, 6, 66), entry(PageType::Timeline));
    EXPECT_TRUE(log.isApplied());

    log.rollback();
    EXPECT_EQ(Events{"super block"}, _events.take());
    EXPECT_EQ(item(PageType::Timeline, 2, 22, 6, 66), entry(PageType::Timeline));
    EXPECT_FALSE(log.isApplied());
}

// With no entry, execute changes nothing and the record is not applied. Once an entry starting at
// 4/44 exists, isApplied is true. Rollback then removes that entry without notifying the listener.
TEST_F(TransactionLogExecutionTest, UpdateTrackFirstOfATrackWithoutEntry) {
    UpdateTrackFirstTransactionLog log(_storage, PageType::Event, 4, 44);
    EXPECT_EQ(0u, log.previousPage());
    log.execute();
    EXPECT_EQ(std::nullopt, entry(PageType::Event)) << "only an existing entry has a first page to move";
    EXPECT_FALSE(log.isApplied());

    addTrack(PageType::Event, 4, 44, 5, 55);
    EXPECT_TRUE(log.isApplied());
    log.rollback();
    EXPECT_EQ(std::nullopt, entry(PageType::Event));
    EXPECT_TRUE(_listener.deleted.empty());
}

// --- Kind 6 ---

TEST_F(TransactionLogExecutionTest, DeleteTrackRemovesTheEntryForGood) {
    addTrack(PageType::Timeline, 1, 11, 2, 22);
    addTrack(PageType::Event, 3, 33, 4, 44);
    DeleteTrackTransactionLog log(_storage, PageType::Timeline);
    EXPECT_FALSE(log.isApplied());

    log.execute();
    EXPECT_EQ(Events{"super block"}, _events.take());
    EXPECT_EQ(std::nullopt, entry(PageType::Timeline));
    EXPECT_EQ(item(PageType::Event, 3, 33, 4, 44), entry(PageType::Event));
    EXPECT_TRUE(log.isApplied());

    log.rollback();
    EXPECT_EQ(Events{}, _events.take());
    EXPECT_EQ(std::nullopt, entry(PageType::Timeline));
}

// --- Kind 7 ---

TEST_F(TransactionLogExecutionTest, AppendFreePageIntervalFreesAndTakesEveryPage) {
    IFreePageAllocator& allocator = _storage.freePageAllocator();
    allocate(10);
    _events.take();
    AppendFreePageIntervalTransactionLog log(_storage, 5, 9);

    log.execute();
    EXPECT_EQ((Events{"freeRange 5 9", "allocator commit"}), _events.take());
    for (uint32_t page = 5; page <= 9; ++page) EXPECT_TRUE(allocator.isFree(page)) << page;
    EXPECT_FALSE(allocator.isFree(4));
    EXPECT_FALSE(allocator.isFree(10));

    log.rollback();
    EXPECT_EQ((Events{"extract 5", "extract 6", "extract 7", "extract 8", "extract 9", "allocator commit"}),
              _events.take());
    for (uint32_t page = 5; page <= 9; ++page) {
        EXPECT_FALSE(allocator.isFree(page)) << page;
        EXPECT_FALSE(allocator.consumable(page)) << page;
    }
    EXPECT_EQ(11u, allocator.allocate());
}

// On a fresh allocator every page in 5..9 is consumable, so the range reads as applied. Extracting
// either end page makes it not applied. A single-page range, 7..7, is checked the same way.
TEST_F(TransactionLogExecutionTest, AppendFreePageIntervalIsAppliedWhenEveryPageIsConsumable) {
    IFreePageAllocator& allocator = _storage.freePageAllocator();
    AppendFreePageIntervalTransactionLog log(_storage, 5, 9);
    EXPECT_TRUE(log.isApplied());
    allocator.extract(9);
    EXPECT_FALSE(log.isApplied()) << "page 9 holds a live page";
    allocator.extract(5);
    EXPECT_FALSE(log.isApplied());

    AppendFreePageIntervalTransactionLog single(_storage, 7, 7);
    EXPECT_TRUE(single.isApplied());
}

}  // namespace
}  // namespace vorlan
