// The records each transaction is made of, the order in which they reach the handler, and what
// that order means on the device.
#include "vorlan/transaction/Transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/FormatableBuffer.h"
#include "foundation/IOException.h"
#include "foundation/VorlanException.h"
#include "tests/vorlan/transaction/TransactionTestSupport.h"
#include "vorlan/FreePageIntervalList.h"
#include "vorlan/transaction/AbstractTransactionHandler.h"
#include "vorlan/transaction/OverwriteTransaction.h"
#include "vorlan/transaction/PageFlushTransaction.h"
#include "vorlan/transaction/TrackDeletionTransaction.h"
#include "vorlan/transaction/TransactionLog.h"
#include "vorlan/transaction/TruncateAfterTransaction.h"

namespace vorlan {
namespace {

using Texts = std::vector<std::string>;
using testing::Fault;

// A null record prints as "null", so a list of texts still shows where an empty slot was.
std::string textOf(const TransactionLog* log) {
    if (log == nullptr) return "null";
    FormatableBuffer<256> text;
    log->toString(text);
    return text.text();
}

// The text with its "%u" replaced by the stamp.
std::string withStamp(std::string text, uint32_t stamp) {
    // Only the first "%u" is replaced, e.g. "UpdateTrackLast DATA 3:%u, prev 9:99" with stamp 5
    // becomes "UpdateTrackLast DATA 3:5, prev 9:99".
    const size_t at = text.find("%u");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(stamp));
    return text;
}

// One text per record, in the transaction's own order.
Texts texts(const Transaction& transaction) {
    Texts result;
    for (const auto& log : transaction.logs()) result.push_back(textOf(log.get()));
    return result;
}

// Notes the calls a transaction makes; executes the records unless told to report failure.
class NotingHandler : public AbstractTransactionHandler {
public:
    // Each override notes the call in calls and then runs the base behaviour, so recording never
    // changes what the handler does.
    void clear() override {
        calls.push_back("clear");
        AbstractTransactionHandler::clear();
    }
    void add(TransactionLog* log) override {
        calls.push_back("add " + textOf(log));
        AbstractTransactionHandler::add(log);
    }
    bool commit() override {
        calls.push_back("commit");
        return AbstractTransactionHandler::commit();
    }
    // With fail set, no record is executed and false is returned, which is what the tests treat as
    // a failed commit.
    bool executeLogs() override { return fail ? false : AbstractTransactionHandler::executeLogs(); }
    // The journal hooks do nothing, so these tests see no journal I/O among the events.
    void beginJournal() override {}
    void endJournal() override {}
    void loadJournal() override {}

    Texts calls;
    bool fail = false;
};

class TransactionTest : public testing::TransactionFixture {
protected:
    // Handlers in these tests are locals, so the storage must drop its pointer before the test's
    // objects go away.
    void TearDown() override {
        _storage.setTransactionHandler(nullptr);
        TransactionFixture::TearDown();
    }
    FreePageIntervalList intervals(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
        FreePageIntervalList list(PageCount);
        // Each range must be accepted by the list; a rejected range fails the test instead of
        // silently shrinking the case.
        for (const auto& [first, last] : ranges) EXPECT_TRUE(list.add(first, last));
        return list;
    }
    // A new chain page `number` of `type` with sectors 0 (its header) and 3 dirty.
    void createPage(Page& page, const PageType& type, uint32_t number) {
        // Sector 0 (the header) becomes dirty on creation and touch adds sector 3; taking the
        // events clears what creation caused, so later checks see only the transaction's work.
        page.create(type, number, 64, 0, 0, nullptr);
        touch(page, {3});
        _events.take();
    }
};

// --- PageFlushTransaction ---

TEST_F(TransactionTest, PageFlushTakesThePageNamesItAndThenWritesIt) {
    addTrack(PageType::Media, 1, 11, 4, 44);
    allocate(5);
    Page page = newPage();
    createPage(page, PageType::Media, 5);
    // The page checksum serves as the stamp stored for the track's new last end.
    const uint32_t stamp = page.checksum();

    PageFlushTransaction transaction(_storage, &page);
    const FormatableBuffer<256> update("UpdateTrackLast MDEA 5:%u, prev 4:44", stamp);
    // The page leaves the free list, becomes the track's last (after 4:44), and only then is
    // written.
    EXPECT_EQ((Texts{"ExtractFreePage 5", update.text(), "FlushPage 5"}), texts(transaction));

    transaction.commit();
    // The track list goes out with the super block before the page; dirty sectors are written
    // highest first, 3 at 3 * 512 = 1536 and then the header at 0.
    EXPECT_EQ((Texts{"extract 5", "allocator commit", "super block", "page 5 +1536 512", "page 5 +0 512"}),
              _events.take());
    EXPECT_TRUE(transaction.logs().empty()) << "the records die with the commit";
    EXPECT_EQ(TrackListItem(PageType::Media, TrackListItem::DefaultFlags, 1, 5, 11, stamp),
              storedEntry(PageType::Media));
    EXPECT_EQ(storedEntry(PageType::Media), _storage.trackRegistry().find(PageType::Media));
    // Once extracted, page 5 is no longer a free page, so a later flush needs no transaction.
    EXPECT_FALSE(_storage.freePageAllocator().consumable(5)) << "the next flush is a plain write";
}

// With no Timeline track, the previous end is 0:0 and the new entry has page 1 as both first and
// last, with the same stamp at each end.
TEST_F(TransactionTest, PageFlushOfAChainsFirstPageCreatesItsEntry) {
    allocate(1);
    Page page = newPage();
    createPage(page, PageType::Timeline, 1);
    PageFlushTransaction transaction(_storage, &page);
    const FormatableBuffer<256> update("UpdateTrackLast TIML 1:%u, prev 0:0", page.checksum());
    EXPECT_EQ(update.text(), texts(transaction)[1]);
    transaction.commit();
    EXPECT_EQ(TrackListItem(PageType::Timeline, TrackListItem::DefaultFlags, 1, 1, page.checksum(),
                            page.checksum()),
              storedEntry(PageType::Timeline));
}

// The failing handler makes the commit report false, which PageFlushTransaction turns into a
// JournalError raised from its own commit.
TEST_F(TransactionTest, PageFlushRaisesJournalErrorWhenTheCommitFails) {
    NotingHandler handler;
    handler.fail = true;
    _storage.setTransactionHandler(&handler);
    allocate(2);
    Page page = newPage();
    createPage(page, PageType::Media, 2);

    PageFlushTransaction transaction(_storage, &page);
    try {
        transaction.commit();
        ADD_FAILURE() << "no exception";
    } catch (const VorlanException& e) {
        EXPECT_EQ(VorlanError::JournalError, e.code());
        EXPECT_STREQ("Journal error", e.message());
        EXPECT_NE(nullptr, std::strstr(e.file(), "transaction/PageFlushTransaction"));
        EXPECT_NE(nullptr, std::strstr(e.function(), "PageFlushTransaction::commit"));
    }
    EXPECT_TRUE(transaction.logs().empty());
    // The handler's list must also be empty, since the records it was given are gone.
    EXPECT_TRUE(handler.logs().empty()) << "the handler keeps no pointer to a deleted record";
    EXPECT_EQ(Texts{}, _events.take()) << "nothing was executed";
}

// The fault makes the write at page 3's offset fail; extraction and the track list update happen
// earlier in the commit and stay done.
TEST_F(TransactionTest, AFailedPageWriteLeavesWhatRanBeforeIt) {
    allocate(3);
    Page page = newPage();
    createPage(page, PageType::Media, 3);
    PageFlushTransaction transaction(_storage, &page);
    Fault fault;
    fault.offset = _storage.superBlock().pageOffset(3);
    _fileSystem.inject(fault);

    EXPECT_THROW(transaction.commit(), IOException);
    EXPECT_TRUE(transaction.logs().empty());
    EXPECT_EQ(3u, storedEntry(PageType::Media)->lastPage()) << "the track list was written before the page";
    EXPECT_FALSE(_storage.freePageAllocator().consumable(3));
}

// After formatting, the first page allocated is 1; only its first flush goes through a
// transaction.
TEST_F(TransactionTest, OnlyTheFirstFlushOfAGrownPageIsATransaction) {
    FormatParameters parameters;
    parameters.pageSize = PageSize;
    _storage.format(parameters);
    const uint32_t number = _storage.allocatePage(PageType::Media);
    ASSERT_EQ(1u, number);
    Page page = newPage();
    createPage(page, PageType::Media, number);

    // A formatted storage queues its writes: the device has them once the storage waited.
    _storage.flushPage(&page);
    _storage.awaitWrites();
    EXPECT_EQ((Texts{"extract 1", "allocator commit", "super block", "page 1 +1536 512", "page 1 +0 512"}),
              _events.take());
    // The second flush writes only the new dirty sector 5, at 5 * 512 = 2560, as a plain write.
    touch(page, {5});
    _storage.flushPage(&page);
    _storage.awaitWrites();
    EXPECT_EQ(Texts{"page 1 +2560 512"}, _events.take());
}

// --- The base commit ---

TEST_F(TransactionTest, CommitHandsTheRecordsOverInOrderAndIgnoresTheResult) {
    // The base commit clears the handler, adds each record in order, commits and clears again,
    // whatever commit returns.
    NotingHandler handler;
    handler.fail = true;  // the base commit does not examine the result
    _storage.setTransactionHandler(&handler);
    // A one-page interval becomes an AppendFreePage record, a longer one an AppendFreePageInterval
    // record.
    TrackDeletionTransaction transaction(_storage, intervals({{2, 2}, {4, 6}}), PageType::Event);

    transaction.commit();
    EXPECT_EQ((Texts{"clear", "add AppendFreePage 2", "add AppendFreePageInterval 4~6",
                     "add RemoveTrack EVNT", "commit", "clear"}),
              handler.calls);
    EXPECT_TRUE(transaction.logs().empty());
    EXPECT_TRUE(handler.logs().empty());
}

TEST_F(TransactionTest, AnEmptyTransactionLeavesTheHandlerAlone) {
    NotingHandler handler;
    _storage.setTransactionHandler(&handler);
    Page page = newPage();
    createPage(page, PageType::Media, 4);
    // With nothing freed and no page write asked for, the transaction has no records.
    OverwriteTransaction transaction(_storage, intervals({}), &page, false, false);
    EXPECT_TRUE(transaction.logs().empty());
    transaction.commit();
    // An empty commit must not even clear the handler.
    EXPECT_EQ(Texts{}, handler.calls);
    EXPECT_EQ(Texts{}, _events.take());
}

// --- TrackDeletionTransaction ---

TEST_F(TransactionTest, TrackDeletionFreesThePagesThenDropsTheEntry) {
    addTrack(PageType::Event, 2, 22, 9, 99);
    addTrack(PageType::Timeline, 7, 77, 7, 77);
    allocate(9);
    _events.take();
    // Records follow the list's order (4~6, 2, 9 here), and the entry is removed last.
    TrackDeletionTransaction transaction(_storage, intervals({{4, 6}, {2, 2}, {9, 9}}), PageType::Event);
    EXPECT_EQ(
        (Texts{"AppendFreePageInterval 4~6", "AppendFreePage 2", "AppendFreePage 9", "RemoveTrack EVNT"}),
        texts(transaction));

    transaction.commit();
    // Each free is committed to the allocator on its own; the super block with the shortened track
    // list comes last.
    EXPECT_EQ((Texts{"freeRange 4 6", "allocator commit", "free 2", "allocator commit", "free 9",
                     "allocator commit", "super block"}),
              _events.take());
    EXPECT_EQ(std::nullopt, storedEntry(PageType::Event));
    EXPECT_FALSE(_storage.trackRegistry().hasTrack(PageType::Event));
    EXPECT_TRUE(_storage.trackRegistry().hasTrack(PageType::Timeline));
    // The first page allocated after the deletion is 4, the first one freed.
    EXPECT_EQ(4u, _storage.freePageAllocator().allocate()) << "freed pages are handed out in freeing order";
}

// --- TruncateAfterTransaction ---

TEST_F(TransactionTest, TruncateAfterRecords) {
    // Each case lists whether page 3 is still a free page and the records expected; a page still
    // free also gets an ExtractFreePage record.
    const struct {
        const char* what;
        bool consumable;
        std::vector<std::pair<uint32_t, uint32_t>> freed;
        Texts texts;  // %u: the page's stamp
    } cases[] = {
        // In this order: the first case leaves page 3 taken.
        {"page that grew the storage",
         true,
         {{10, 12}},
         {"ExtractFreePage 3", "UpdateTrackLast DATA 3:%u, prev 9:99", "AppendFreePageInterval 10~12",
          "FlushPage 3"}},
        {"page already on the device",
         false,
         {{8, 8}, {10, 12}},
         {"UpdateTrackLast DATA 3:%u, prev 9:99", "AppendFreePage 8", "AppendFreePageInterval 10~12",
          "FlushPage 3"}},
        {"nothing freed", false, {}, {"UpdateTrackLast DATA 3:%u, prev 9:99", "FlushPage 3"}},
    };
    // The Data track's old last end 9:99 is the previous value in every UpdateTrackLast text.
    addTrack(PageType::Data, 1, 11, 9, 99);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Page page = newPage();
        createPage(page, PageType::Data, 3);
        EXPECT_EQ(c.consumable, _storage.freePageAllocator().consumable(3));

        TruncateAfterTransaction transaction(_storage, intervals(c.freed), &page);
        Texts expected;
        for (const std::string& text : c.texts) expected.push_back(withStamp(text, page.checksum()));
        EXPECT_EQ(expected, texts(transaction));
        // The extraction turns page 3 into a page on the device for the next cases; release and
        // clearing the cache let each case build a fresh page 3.
        _storage.freePageAllocator().extract(3);  // from here on the page is on the device
        page.release();
        _storage.pageCache().clear();
    }
}

// Page 3 becomes the track's last end, replacing 12:120, before pages 10 to 12 and 8 are freed and
// the page is written.
TEST_F(TransactionTest, TruncateAfterNamesTheNewLastPageBeforeFreeingAndWriting) {
    addTrack(PageType::Data, 1, 11, 12, 120);
    allocate(12);
    Page page = newPage();
    createPage(page, PageType::Data, 3);
    TruncateAfterTransaction transaction(_storage, intervals({{10, 12}, {8, 8}}), &page);

    transaction.commit();
    // The free 10~12 range is freed before page 8 because the list was given in that order; each
    // free has its own allocator commit.
    EXPECT_EQ((Texts{"extract 3", "allocator commit", "super block", "freeRange 10 12", "allocator commit",
                     "free 8", "allocator commit", "page 3 +1536 512", "page 3 +0 512"}),
              _events.take());
    // The first end 1:11 is kept; the last end becomes page 3 with its checksum.
    EXPECT_EQ(TrackListItem(PageType::Data, TrackListItem::DefaultFlags, 1, 3, 11, page.checksum()),
              storedEntry(PageType::Data));
}

// --- OverwriteTransaction ---

TEST_F(TransactionTest, OverwriteRecords) {
    // UpdateTrackFirst appears only when pages are freed, FlushPage only when the page is to be
    // written and dirty, with "[header only]" when headerOnly is set.
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> freed;
        bool writePage;
        bool dirty;
        bool headerOnly;
        Texts texts;  // %u: the page's stamp
    } cases[] = {
        {"freed pages, page written",
         {{1, 1}, {5, 6}},
         true,
         true,
         false,
         {"UpdateTrackFirst TIML 4:%u, prev 1:11", "AppendFreePage 1", "AppendFreePageInterval 5~6",
          "FlushPage 4"}},
        {"header only",
         {{1, 3}},
         true,
         true,
         true,
         {"UpdateTrackFirst TIML 4:%u, prev 1:11", "AppendFreePageInterval 1~3", "FlushPage 4[header only]"}},
        {"page not to be written",
         {{1, 3}},
         false,
         true,
         false,
         {"UpdateTrackFirst TIML 4:%u, prev 1:11", "AppendFreePageInterval 1~3"}},
        {"page clean",
         {{1, 3}},
         true,
         false,
         false,
         {"UpdateTrackFirst TIML 4:%u, prev 1:11", "AppendFreePageInterval 1~3"}},
        {"nothing freed", {}, true, true, true, {"FlushPage 4[header only]"}},
        {"nothing freed, clean", {}, true, false, false, {}},
    };
    // The Timeline track's first end 1:11 is the previous value in every UpdateTrackFirst text.
    addTrack(PageType::Timeline, 1, 11, 9, 99);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Page page = newPage();
        createPage(page, PageType::Timeline, 4);
        // Flushing the page here leaves it clean, so it has nothing to write.
        if (!c.dirty) page.flush();

        OverwriteTransaction transaction(_storage, intervals(c.freed), &page, c.writePage, c.headerOnly);
        Texts expected;
        for (const std::string& text : c.texts) expected.push_back(withStamp(text, page.checksum()));
        EXPECT_EQ(expected, texts(transaction));
        page.release();
        _storage.pageCache().clear();
    }

    // A page that never got a block yields no records even with a write requested.
    Page released = newPage();
    OverwriteTransaction nothingLoaded(_storage, intervals({}), &released, true, false);
    EXPECT_EQ(Texts{}, texts(nothingLoaded)) << "a page without a block has nothing to write";
}

// Page 4 becomes the first end before pages 1 to 3 are freed; with headerOnly only sector 0 is
// written, though sector 3 is dirty.
TEST_F(TransactionTest, OverwriteMovesTheFirstPageBeforeFreeingAndWriting) {
    addTrack(PageType::Timeline, 1, 11, 6, 66);
    allocate(6);
    Page page = newPage();
    createPage(page, PageType::Timeline, 4);
    OverwriteTransaction transaction(_storage, intervals({{1, 3}}), &page, true, true);

    transaction.commit();
    EXPECT_EQ((Texts{"super block", "freeRange 1 3", "allocator commit", "page 4 +0 512"}), _events.take());
    // The first end moves to page 4 with its checksum; the last end 6:66 is unchanged.
    EXPECT_EQ(TrackListItem(PageType::Timeline, TrackListItem::DefaultFlags, 4, 6, page.checksum(), 66),
              storedEntry(PageType::Timeline));
}

}  // namespace
}  // namespace vorlan
