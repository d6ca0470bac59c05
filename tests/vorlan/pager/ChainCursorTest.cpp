// The chain cursor on chains built page by page, each then damaged the way a reused page, a
// loop or a stray link would leave it: how many pages a walk enters before it ends, and why it
// ends.
#include "vorlan/pager/ChainCursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/vorlan/pager/PagerTestSupport.h"
#include "vorlan/pager/Page.h"
#include "vorlan/pager/PageCache.h"

namespace vorlan {
namespace {

using Outcome = ChainCursor::Outcome;
using Direction = ChainCursor::Direction;

// kPageCount sizes the storage and also bounds valid page numbers, so page 9 is outside it; the
// loop cases expect 1 + kPageCount pages entered.
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPageCount = 8;

struct PageSpec {
    uint32_t number;
    uint32_t itemCount;  // 0: a page that holds only a spilled tail
    uint64_t firstID;
    uint64_t lastID;
};

// Pages 1, 2, 3 in this order, holding the IDs 10..19, 20..29 and 30..39.
const std::vector<PageSpec> kSound = {{1, 10, 10, 19}, {2, 10, 20, 29}, {3, 10, 30, 39}};

class ChainCursorTest : public ::testing::Test {
public:
    void SetUp() override { _file.format(kPageSize, kPageCount); }
    // Empties the cache so no page loaded in one test is seen by the next.
    void TearDown() override { _cache.clear(); }

    Page newPage() { return Page(&_file.superBlock, &_cache); }

    // Writes the pages as one chain of `type`, linked both ways with their stamps.
    void writeChain(const PageType& type, const std::vector<PageSpec>& pages) {
        // _stamps is indexed by position in the chain, not by page number: _stamps[2] is the third
        // page's stamp, which is page 3 in kSound.
        _stamps.clear();
        for (size_t i = 0; i < pages.size(); ++i) {
            Page page = newPage();
            // Each page links back to its predecessor with that page's stamp; the first links back
            // to page 0 with stamp 0.
            page.create(type, pages[i].number, 64, i == 0 ? 0 : pages[i - 1].number,
                        i == 0 ? 0 : _stamps.back(), nullptr);
            page.setItemCount(pages[i].itemCount);
            page.setFirstItemID(pages[i].firstID);
            page.setLastItemID(pages[i].lastID);
            // The stamp is taken after the item fields are set, so it matches what is flushed.
            _stamps.push_back(page.checksum());
            page.flush();
            page.release();
            // A page's forward link is written only after its successor exists, because the
            // successor's stamp is known only then.
            if (i > 0)
                edit(pages[i - 1].number, [&](Page& before) {
                    before.setNext(pages[i].number);
                    before.setNextChecksum(_stamps.back());
                });
        }
    }

    // Loads the page, applies the change and flushes it, then clears the cache so the next walk
    // reads the damaged bytes from the device.
    void edit(uint32_t number, const std::function<void(Page&)>& change) {
        Page page = newPage();
        page.load(number, false);
        change(page);
        page.flush();
        page.release();
        _cache.clear();  // the next walk reads what the device holds
    }

    // Reads only the header to get the page's current stamp, so a damaged page is entered with the
    // stamp it now carries.
    uint32_t stampOf(uint32_t number) {
        Page page = newPage();
        page.loadHeader(number, true);
        const uint32_t stamp = page.checksum();
        page.release();
        return stamp;
    }

    struct Walk {
        uint32_t pages = 0;  // pages entered, the first one included
        Outcome end = Outcome::Moved;
    };
    // Counts one page for the entry and one per step that returns Moved; the first other outcome
    // ends the walk. A sound forward chain gives enter 1, step to 2, step to 3 (3 pages), then
    // End.
    Walk walk(ChainCursor& cursor, uint32_t from, Direction direction) {
        Walk result;
        Page page = newPage();
        Outcome outcome = cursor.enter(page, from, stampOf(from), ChainCursor::Load::Header, true);
        while (outcome == Outcome::Moved) {
            ++result.pages;
            outcome = cursor.step(page, direction);
        }
        result.end = outcome;
        page.release();
        return result;
    }

    testing::StorageFile _file;
    PageCache _cache{&_file.superBlock};
    std::vector<uint32_t> _stamps;
};

TEST_F(ChainCursorTest, EachDamageEndsTheWalkAtTheLastGoodPage) {
    struct Case {
        const char* what;
        std::vector<PageSpec> chain;
        std::function<void(ChainCursorTest&)> damage;
        Direction direction;
        uint32_t pages;  // entered before the walk ends
        Outcome end;
    };
    // Leaves the chain as written, for cases whose fault is in the specs themselves.
    const auto none = [](ChainCursorTest&) {};
    const Case cases[] = {
        {"a sound chain, forward: all three pages, then the end", kSound, none, Direction::Forward, 3,
         Outcome::End},
        {"a sound chain, backward", kSound, none, Direction::Backward, 3, Outcome::End},
        {"page 2 freed and taken by another chain of the type: it links back to page 5, the walk stops at "
         "page 1",
         kSound,
         [](ChainCursorTest& t) {
             t.edit(2, [](Page& p) {
                 p.setPrevious(5);
                 p.setPreviousChecksum(0x5555);
             });
         },
         Direction::Forward, 1, Outcome::NotLinkedBack},
        {"page 2 taken again later in the same chain: it links back to page 3", kSound,
         [](ChainCursorTest& t) {
             const uint32_t stamp = t._stamps[2];
             t.edit(2, [&](Page& p) {
                 p.setPrevious(3);
                 p.setPreviousChecksum(stamp);
             });
         },
         Direction::Forward, 1, Outcome::NotLinkedBack},
        {"page 2 reused, walked backward from page 3: it links on to another page", kSound,
         [](ChainCursorTest& t) { t.edit(2, [](Page& p) { p.setNext(6); }); }, Direction::Backward, 1,
         Outcome::NotLinkedBack},
        {"page 2 re-created in place: a fresh stamp, links unchanged", kSound,
         [](ChainCursorTest& t) { t.edit(2, [](Page& p) { p.setChecksum(p.checksum() ^ 1); }); },
         Direction::Forward, 1, Outcome::WrongStamp},
        {"page 2 links back with another stamp", kSound,
         [](ChainCursorTest& t) {
             // Flipping the low bit makes page 2's back stamp differ from page 1's real stamp
             // while its back link still names page 1.
             t.edit(2, [](Page& p) { p.setPreviousChecksum(p.previousChecksum() ^ 1); });
         },
         Direction::Forward, 1, Outcome::WrongBackStamp},
        {"page 2 of another type", kSound,
         [](ChainCursorTest& t) { t.edit(2, [](Page& p) { p.setType(PageType::Event); }); },
         Direction::Forward, 1, Outcome::WrongType},
        {"page 2 of an earlier format", kSound,
         [](ChainCursorTest& t) { t.edit(2, [](Page& p) { p.setSuperChecksum(p.superChecksum() + 1); }); },
         Direction::Forward, 1, Outcome::ForeignFormat},
        {"page 1 links to page 9 of a storage of 8", kSound,
         [](ChainCursorTest& t) { t.edit(1, [](Page& p) { p.setNext(kPageCount + 1); }); },
         Direction::Forward, 1, Outcome::OutsideStorage},
        {"page 2 holds IDs 5..9, below page 1's",
         {{1, 10, 10, 19}, {2, 5, 5, 9}, {3, 10, 30, 39}},
         none,
         Direction::Forward,
         1,
         Outcome::ItemsOutOfOrder},
        {"page 2 repeats page 1's last ID in a chain of unique IDs",
         {{1, 10, 10, 19}, {2, 10, 19, 28}},
         none,
         Direction::Forward,
         1,
         Outcome::ItemsOutOfOrder},
        {"page 2 holds only a tail; page 3's IDs go on from page 1's",
         {{1, 10, 10, 19}, {2, 0, 0, 0}, {3, 10, 30, 39}},
         none,
         Direction::Forward,
         3,
         Outcome::End},
        {"page 2 holds only a tail; page 3's IDs fall below page 1's",
         {{1, 10, 10, 19}, {2, 0, 0, 0}, {3, 5, 12, 16}},
         none,
         Direction::Forward,
         2,
         Outcome::ItemsOutOfOrder},
        {"pages 1 and 2 link to each other both ways, and neither holds a record: the steps run out",
         {{1, 0, 0, 0}, {2, 0, 0, 0}},
         [](ChainCursorTest& t) {
             const uint32_t first = t._stamps[0];
             const uint32_t second = t._stamps[1];
             t.edit(2, [&](Page& p) {
                 p.setNext(1);
                 p.setNextChecksum(first);
             });
             t.edit(1, [&](Page& p) {
                 p.setPrevious(2);
                 p.setPreviousChecksum(second);
             });
         },
         Direction::Forward,
         1 + kPageCount,
         Outcome::Loop},
        {"page 3 links on to page 1 with consistent stamps both ways: the IDs go back", kSound,
         [](ChainCursorTest& t) {
             const uint32_t first = t._stamps[0];
             const uint32_t third = t._stamps[2];
             t.edit(3, [&](Page& p) {
                 p.setNext(1);
                 p.setNextChecksum(first);
             });
             t.edit(1, [&](Page& p) {
                 p.setPrevious(3);
                 p.setPreviousChecksum(third);
             });
         },
         Direction::Forward, 3, Outcome::ItemsOutOfOrder},
        {"a writer has created page 4 linking back to page 3, but not yet linked page 3 to it: the end",
         kSound,
         [](ChainCursorTest& t) {
             Page created = t.newPage();
             // Page 4 links back to page 3 with its real stamp, but page 3's forward link stays 0,
             // so a forward walk still ends at page 3.
             created.create(PageType::Timeline, 4, 64, 3, t._stamps[2], nullptr);
             created.flush();
             created.release();
         },
         Direction::Forward, 3, Outcome::End},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeChain(PageType::Timeline, c.chain);
        c.damage(*this);
        ChainCursor cursor(_file.superBlock, PageType::Timeline);
        // A backward walk starts from the chain's last page.
        const uint32_t from =
            c.direction == Direction::Forward ? c.chain.front().number : c.chain.back().number;
        const Walk walked = walk(cursor, from, c.direction);
        EXPECT_EQ(c.pages, walked.pages);
        // Compares described names so a mismatch prints readable outcomes.
        EXPECT_EQ(ChainCursor::describe(c.end), std::string(ChainCursor::describe(walked.end)));
        _cache.clear();
        // Zeroes every page so the next case starts from a blank storage.
        for (uint32_t n = 1; n <= kPageCount; ++n) _file.fillPage(n, 0);
    }
}

TEST_F(ChainCursorTest, ALoopIsNamedAtTheFirstPageEnteredTwiceWhenPagesAreRemembered) {
    // Chain 1, 2, 3; each page holds one item.
    writeChain(PageType::Info, {{1, 1, 0, 0}, {2, 1, 0, 0}, {3, 1, 0, 0}});
    // Info records carry no IDs: nothing but the loop check can end this walk.
    const uint32_t second = _stamps[1];
    const uint32_t third = _stamps[2];
    edit(3, [&](Page& p) {
        p.setNext(2);
        p.setNextChecksum(second);
    });
    edit(2, [&](Page& p) {
        p.setPrevious(3);
        p.setPreviousChecksum(third);
    });
    // Page 2 now links back to page 3: the step from page 1 already fails.
    ChainCursor plain(_file.superBlock, PageType::Info);
    // Page 2's back link now names page 3, so the step from page 1 is refused after one page.
    EXPECT_EQ(Outcome::NotLinkedBack, walk(plain, 1, Direction::Forward).end);

    // Entered at page 2, the walk goes 2, 3, 2, 3, ... until the steps run out.
    ChainCursor bounded(_file.superBlock, PageType::Info);
    // Each step is consistent, because page 3 links back to 2 and page 2 links back to 3, so only
    // the step limit ends it.
    const Walk loop = walk(bounded, 2, Direction::Forward);
    EXPECT_EQ(1 + kPageCount, loop.pages);
    EXPECT_EQ(Outcome::Loop, loop.end);

    ChainCursor remembering(_file.superBlock, PageType::Info);
    // Once pages are remembered, re-entering page 2 is caught at once, and lastLink names the
    // offending link from 3 to 2.
    remembering.rememberPages();
    const Walk named = walk(remembering, 2, Direction::Forward);
    EXPECT_EQ(2u, named.pages) << "pages 2 and 3, then page 2 again";
    EXPECT_EQ(Outcome::Loop, named.end);
    EXPECT_EQ(3u, remembering.lastLink().from);
    EXPECT_EQ(2u, remembering.lastLink().to);
}

TEST_F(ChainCursorTest, APagePastTheEndOfTheFileIsMissingWhenTheEndIsKnown) {
    writeChain(PageType::Timeline, kSound);
    edit(3, [](Page& p) { p.setNext(kPageCount); });  // never written: the file ends after page 3
    // The device ends where page 4 would start, so pages 1 to 3 lie inside it and page 8 beyond
    // it.
    const uint64_t end = _file.superBlock.pageOffset(4);

    ChainCursor bounded(_file.superBlock, PageType::Timeline);
    bounded.setDeviceEnd(end);
    const Walk walked = walk(bounded, 1, Direction::Forward);
    EXPECT_EQ(3u, walked.pages);
    EXPECT_EQ(Outcome::OutsideFile, walked.end);

    // Without a known end the page reads as zeros: no page of the chain's type.
    ChainCursor unbounded(_file.superBlock, PageType::Timeline);
    EXPECT_EQ(Outcome::WrongType, walk(unbounded, 1, Direction::Forward).end);
}

TEST_F(ChainCursorTest, RepeatedIDsAcrossPagesAreOrderOnlyWhereRecordsMayRepeatThem) {
    // A recording table stop entry repeats the ID of the entry before it.
    writeChain(PageType::RecordingTable, {{1, 10, 10, 19}, {2, 10, 19, 28}});
    ChainCursor table(_file.superBlock, PageType::RecordingTable);
    const Walk walked = walk(table, 1, Direction::Forward);
    EXPECT_EQ(2u, walked.pages);
    EXPECT_EQ(Outcome::End, walked.end);
}

TEST_F(ChainCursorTest, AStepNeitherLoadsNorBreaksTheSourceWhenTheTargetIsRefused) {
    writeChain(PageType::Timeline, kSound);
    // Only the back link changes to page 5; its stamp is left as written.
    edit(2, [](Page& p) { p.setPrevious(5); });
    ChainCursor cursor(_file.superBlock, PageType::Timeline);
    Page from = newPage();
    Page into = newPage();
    // The two-page form of step loads the target into a separate Page, so the source stays loaded.
    ASSERT_EQ(Outcome::Moved, cursor.enter(from, 1, _stamps[0], ChainCursor::Load::Whole, true));
    EXPECT_EQ(Outcome::NotLinkedBack,
              cursor.step(from, into, Direction::Forward, ChainCursor::Load::Whole, true));
    EXPECT_EQ(1u, from.pageNumber()) << "the page the step came from is kept";
    EXPECT_EQ(2u, into.pageNumber()) << "the refused page is left for the caller to report";
    // The refused page stays loaded in `into`, so the caller can read the link that broke the
    // chain.
    EXPECT_EQ(5u, into.previous());
    from.release();
    into.release();
}

}  // namespace
}  // namespace vorlan
