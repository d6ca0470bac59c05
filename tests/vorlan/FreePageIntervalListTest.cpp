/*
 * Tests FreePageIntervalList, which keeps free page intervals as FreePageListItem entries bounded
 * by a page count, along with that item's byte encoding. add accepts an interval only if it lies
 * within 1 to the page count, is not reversed and shares no page with any entry. It grows an entry
 * it directly touches and otherwise appends, updating the page total and the changed flag. Entries
 * stay in the order they were met and are never merged with each other. The item encodes first
 * then last as 32-bit fields in the buffer's byte order.
 */
#include "vorlan/FreePageIntervalList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "foundation/Exception.h"
#include "vorlan/records/FreePageListItem.h"

namespace vorlan {

// Lets gtest print an item as (first, last) in failure messages; it sits in the item's namespace
// so argument-dependent lookup finds it.
void PrintTo(const FreePageListItem& item, std::ostream* out) {
    *out << "(" << item.first() << ", " << item.last() << ")";
}

namespace {

struct Pages {
    uint32_t first;
    uint32_t last;
};

std::vector<FreePageListItem> entries(const FreePageIntervalList& list) {
    // Copies the entries in iteration order, which is the order they were added, not sorted.
    return std::vector<FreePageListItem>(list.begin(), list.end());
}

TEST(FreePageIntervalListTest, AdjacentIntervalExtendsTheEntryItTouches) {
    FreePageIntervalList list(2047);
    EXPECT_TRUE(list.add(10, 12));
    EXPECT_TRUE(list.add(13, 15));
    EXPECT_EQ(std::vector<FreePageListItem>({{10, 15}}), entries(list));
    EXPECT_EQ(6u, list.total());

    // Inside the entry: already listed, nothing changes.
    EXPECT_FALSE(list.add(11, 11));
    EXPECT_EQ(std::vector<FreePageListItem>({{10, 15}}), entries(list));
    EXPECT_EQ(6u, list.total());
}

// Each case starts from the entries (10, 12) and (20, 22) with a total of 6, then adds one interval.
TEST(FreePageIntervalListTest, AddRules) {
    const struct {
        const char* name;
        Pages added;
        bool accepted;
        std::vector<FreePageListItem> after;
    } cases[] = {
        {"page zero as first", {0, 3}, false, {{10, 12}, {20, 22}}},
        {"page zero as last", {3, 0}, false, {{10, 12}, {20, 22}}},
        {"reversed", {5, 4}, false, {{10, 12}, {20, 22}}},
        {"beyond the page count", {99, 101}, false, {{10, 12}, {20, 22}}},
        {"top page number", {0xFFFFFFFF, 0xFFFFFFFF}, false, {{10, 12}, {20, 22}}},
        {"overlaps the front", {8, 10}, false, {{10, 12}, {20, 22}}},
        {"overlaps the back", {12, 14}, false, {{10, 12}, {20, 22}}},
        {"covers an entry", {9, 23}, false, {{10, 12}, {20, 22}}},
        {"ends just before an entry", {5, 9}, true, {{5, 12}, {20, 22}}},
        {"starts just after an entry", {23, 25}, true, {{10, 12}, {20, 25}}},
        {"up to the page count", {100, 100}, true, {{10, 12}, {20, 22}, {100, 100}}},
        {"apart from every entry", {30, 31}, true, {{10, 12}, {20, 22}, {30, 31}}},
        // Touches both: only the entry that follows grows; the two stay apart.
        {"fills the gap", {13, 19}, true, {{10, 12}, {13, 22}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreePageIntervalList list(100);
        list.add(10, 12);
        list.add(20, 22);
        // Clears the flag set by the two setup adds, so isChanged reflects only the add under
        // test.
        list.setChanged(false);

        EXPECT_EQ(c.accepted, list.add(c.added.first, c.added.last));
        EXPECT_EQ(c.after, entries(list));
        // For example, the accepted (13, 19) adds 19 - 13 + 1 = 7 pages, for a total of 13.
        const uint32_t added = c.accepted ? c.added.last - c.added.first + 1 : 0;
        EXPECT_EQ(6u + added, list.total());
        EXPECT_EQ(c.accepted, list.isChanged());
    }
}

TEST(FreePageIntervalListTest, EntriesThatComeToTouchAreNotMerged) {
    FreePageIntervalList list(100);
    list.add(10, 12);
    list.add(14, 16);
    list.add(13);  // extends (14, 16) downwards, leaving (10, 12) beside it
    list.add(17);
    EXPECT_EQ(std::vector<FreePageListItem>({{10, 12}, {13, 17}}), entries(list));
    EXPECT_EQ(8u, list.total());
    // Still no page is listed twice.
    EXPECT_FALSE(list.add(12, 13));
}

TEST(FreePageIntervalListTest, SinglePagesKeepTheOrderTheyWereMet) {
    FreePageIntervalList list(100);
    // 41 extends (40, 40); the second 7 is refused as already listed, leaving three entries
    // holding 2 + 1 + 1 = 4 pages.
    for (uint32_t page : {40u, 7u, 41u, 3u, 7u}) list.add(page);
    EXPECT_EQ(std::vector<FreePageListItem>({{40, 41}, {7, 7}, {3, 3}}), entries(list));
    EXPECT_EQ(4u, list.total());
    EXPECT_EQ(3u, list.size());
}

TEST(FreePageIntervalListTest, EmptyPageCountTakesNothing) {
    FreePageIntervalList list(0);
    // With a page count of zero even page 1 is out of range.
    EXPECT_FALSE(list.add(1));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0u, list.total());
    EXPECT_FALSE(list.isChanged());
}

TEST(FreePageListItemTest, EncodesFirstThenLastInTheBufferOrder) {
    const struct {
        uint32_t byteOrder;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {ByteOrder::LittleEndian, {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}},
        {ByteOrder::BigEndian, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byteOrder);
        // Writing at offset 2 of 12 bytes leaves two spare bytes on each side, so stray writes
        // outside the item's 8 bytes would show.
        uint8_t bytes[12] = {};
        Buffer buffer(bytes, sizeof bytes, c.byteOrder);
        const FreePageListItem item(0x01020304, 0x05060708);
        EXPECT_EQ(8u, item.size());
        item.write(buffer, 2);
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(bytes + 2, bytes + 10));

        FreePageListItem decoded;
        decoded.read(buffer, 2);
        EXPECT_EQ(item, decoded);

        // At the cursor: both advance by the item's size.
        buffer.setPosition(0);
        item.write(buffer);
        EXPECT_EQ(8u, buffer.position());
        buffer.setPosition(0);
        FreePageListItem atCursor;
        atCursor.read(buffer);
        EXPECT_EQ(item, atCursor);
        EXPECT_EQ(8u, buffer.position());
    }
}

TEST(FreePageListItemTest, OutOfRangeLeavesBufferAndItemUntouched) {
    uint8_t bytes[12] = {};
    Buffer buffer(bytes, sizeof bytes, ByteOrder::LittleEndian);
    const FreePageListItem item(5, 9);
    // Room for the first field only.
    EXPECT_THROW(item.write(buffer, 8), Exception);
    EXPECT_EQ(std::vector<uint8_t>(12, 0), std::vector<uint8_t>(bytes, bytes + 12));
    // 0xFFFFFFFC plus 8 bytes overflows 32 bits and must still be refused.
    EXPECT_THROW(item.write(buffer, 0xFFFFFFFC), Exception);

    FreePageListItem decoded(1, 2);
    // A nonzero byte where first would be read from makes a partly done read visible in `decoded`.
    bytes[8] = 0x33;
    EXPECT_THROW(decoded.read(buffer, 8), Exception);
    EXPECT_EQ(FreePageListItem(1, 2), decoded);

    buffer.setPosition(6);
    // From position 6 only 6 bytes remain, fewer than the item's 8; the cursor must stay at 6.
    EXPECT_THROW(decoded.read(buffer), Exception);
    EXPECT_EQ(6u, buffer.position());
}

}  // namespace
}  // namespace vorlan
