// The texts and bytes the converter's users see: the trailer of every frame, the duration, the
// output name, the error boxes.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "app/ConverterMessage.h"
#include "app/DurationText.h"
#include "app/ErrorTable.h"
#include "app/FrameTrailer.h"
#include "app/OutputPath.h"

namespace vorlan {
namespace {

TEST(FrameTrailerTest, ConverterTrailerIsMarkerCountAndOneFormatEntryLittleEndian) {
    std::vector<uint8_t> bytes(64, 0xAA);
    ASSERT_EQ(FrameTrailer::ConverterSize, FrameTrailer::writeConverterTrailer(bytes.data()));
    const std::string entry = "ZOZ4ONVFh264base1.00";
    const uint8_t head[] = {0xFF, 0xFF, 0x01, 0x00, 0x02, 0x00, 0x14, 0x00};
    std::vector<uint8_t> expected(std::begin(head), std::end(head));
    for (char c : entry) expected.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 28));
    EXPECT_EQ(0xAA, bytes[28]) << "nothing written past the trailer";
}

TEST(FrameTrailerTest, EachAppendedEntryRaisesTheCount) {
    std::vector<uint8_t> bytes(32);
    FrameTrailer trailer(bytes.data());
    EXPECT_EQ(4u, trailer.size());
    EXPECT_EQ(0, bytes[2]);
    const uint8_t one[] = {'a'};
    trailer.append(7, one, 1);
    trailer.append(0x0102, one, 1);
    EXPECT_EQ(14u, trailer.size());
    EXPECT_EQ(2, bytes[2]);
    EXPECT_EQ(0x02, bytes[9]);
    EXPECT_EQ(0x01, bytes[10]);
}

TEST(DurationTextTest, EachFieldGetsALeadingZeroBelowTen) {
    const struct {
        int h, m, s;
        const char* text;
    } cases[] = {
        {0, 0, 0, "00 : 00 : 00"}, {0, 0, 9, "00 : 00 : 09"},    {0, 0, 10, "00 : 00 : 10"},
        {1, 5, 30, "01 : 05 : 30"}, {123, 0, 0, "123 : 00 : 00"}, {10, 59, 59, "10 : 59 : 59"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, DurationText::format(c.h, c.m, c.s));
}

TEST(OutputPathTest, TheExtensionIsAddedUnlessItIsExactlyKvf) {
    const struct {
        const char* chosen;
        const char* path;
    } cases[] = {
        {"clip", "clip.kvf"},
        {"clip.kvf", "clip.kvf"},
        {"clip.KVF", "clip.KVF.kvf"},
        {"clip.avi", "clip.avi.kvf"},
        {"/media/card.kvf/clip", "/media/card.kvf/clip.kvf"},  // a folder's extension does not count
        {"clip.kvfx", "clip.kvfx.kvf"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.path, OutputPath::fromChoice(c.chosen));
}

TEST(ErrorTableTest, EveryPostedCodeHasItsBoxAndOthersHaveNone) {
    ErrorTable::Entry entry;
    ASSERT_TRUE(ErrorTable::find(ConverterMessage::FileOpenError, entry));
    EXPECT_STREQ("File error", entry.caption);
    EXPECT_EQ("There is an error on openning file. \n\nThe selected file may not be a video file.", entry.text);
    ASSERT_TRUE(ErrorTable::find(ConverterMessage::FileNumberLimit, entry));
    EXPECT_EQ("Max file number exceed limit 99999.\n\n(Default Max file number is 99999)z", entry.text);
    for (uint32_t code : {3025u, 3026u, 3027u, 3125u, 3126u, 3127u, 3128u, 3225u, 3226u, 3325u, 3326u, 3425u, 3525u}) {
        EXPECT_TRUE(ErrorTable::find(code, entry)) << code;
    }
    EXPECT_FALSE(ErrorTable::find(3000, entry));
    EXPECT_FALSE(ErrorTable::find(ConverterMessage::RunEnded, entry));
}

}  // namespace
}  // namespace vorlan
