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

// The trailer is 28 bytes. The marker is 0xFF 0xFF, the count 1 takes two bytes, and the one entry
// has ID 2 (two bytes) and length 0x14 = 20 (two bytes), followed by its 20 characters. All values
// are little-endian.
TEST(FrameTrailerTest, ConverterTrailerIsMarkerCountAndOneFormatEntryLittleEndian) {
    // The buffer is filled with 0xAA so that any byte written past the trailer would be visible.
    std::vector<uint8_t> bytes(64, 0xAA);
    ASSERT_EQ(FrameTrailer::ConverterSize, FrameTrailer::writeConverterTrailer(bytes.data()));
    const std::string entry = "ZOZ4ONVFh264base1.00";
    const uint8_t head[] = {0xFF, 0xFF, 0x01, 0x00, 0x02, 0x00, 0x14, 0x00};
    std::vector<uint8_t> expected(std::begin(head), std::end(head));
    for (char c : entry) expected.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 28));
    EXPECT_EQ(0xAA, bytes[28]) << "nothing written past the trailer";
}

// The trailer starts at 4 bytes with a count of 0. Each entry adds 2 ID bytes, 2 length bytes and
// its data: 4 + 5 + 5 = 14. The second entry's ID sits at bytes 9 and 10, low byte first.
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

// Fields are padded to two digits only. Hours above 99 keep all their digits, as "123" shows.
TEST(DurationTextTest, EachFieldGetsALeadingZeroBelowTen) {
    const struct {
        int h, m, s;
        const char* text;
    } cases[] = {
        {0, 0, 0, "00 : 00 : 00"},  {0, 0, 9, "00 : 00 : 09"},    {0, 0, 10, "00 : 00 : 10"},
        {1, 5, 30, "01 : 05 : 30"}, {123, 0, 0, "123 : 00 : 00"}, {10, 59, 59, "10 : 59 : 59"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, DurationText::format(c.h, c.m, c.s));
}

// Only an exact lowercase ".kvf" on the file name itself counts. ".KVF", ".avi", ".kvfx", and
// ".kvf" on a folder all get ".kvf" appended.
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

// "_" and the number padded to five digits go before the final ".kvf". For 12 that gives "_00012",
// and 99999 is the largest value with exactly five digits.
TEST(OutputPathTest, NumberedStoragesTakeFiveDigitsBeforeTheExtension) {
    const struct {
        const char* output;
        int number;
        const char* path;
    } cases[] = {
        {"clip.kvf", 1, "clip_00001.kvf"},
        {"clip.KVF.kvf", 12, "clip.KVF_00012.kvf"},
        {"/media/card.kvf/clip.kvf", 99999, "/media/card.kvf/clip_99999.kvf"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.path, OutputPath::numbered(c.output, c.number));
}

// Each code's caption and text must match character for character. The caption is compared as a C
// string, and 3128 has an empty caption.
TEST(ErrorTableTest, EveryCodeHasItsCaptionAndTextAndOthersHaveNone) {
    const struct {
        uint32_t code;
        const char* caption;
        const char* text;
    } cases[] = {
        {3025, "Codec error", "A codec could not find for decoding."},
        {3026, "Codec error", "The codec cannot be opened for decoding"},
        {3027, "Codec error", "Codec allocation failed"},
        {3125, "File error",
         "There is an error on openning file. \n\nThe selected file may not be a video file."},
        {3126, "File Error", "There is an error on writing file"},
        {3127, "File Error", "Max file number exceed limit 99999.\n\n(Default Max file number is 99999)z"},
        {3128, "", "Storage device removed. Cannot be continued.\n\nPlease Try again."},
        {3225, "Stream Error", "Video & Audio streams both are not found"},
        {3226, "Stream Error", "No video stream found. \n\nThe selected file may not be a video file."},
        {3325, "Stream Error", "VideoFrame memory allocation failed"},
        {3326, "Stream Error", "Output video frame too big (greater than 256KB) or too small(less than 0KB"},
        {3425, "Buffer Range Error", "Codec buffer is out of memory"},
        {3525, "FPS Error", "FPS is out of range. Under 15 Fps video file is not able to make a Kavrion"},
    };
    for (const auto& c : cases) {
        ErrorTable::Entry entry;
        ASSERT_TRUE(ErrorTable::find(c.code, entry)) << c.code;
        EXPECT_STREQ(c.caption, entry.caption) << c.code;
        EXPECT_EQ(c.text, entry.text) << c.code;
    }
    ErrorTable::Entry entry;
    // These codes have no entry: codes just below or above the listed blocks, and the two
    // ConverterMessage codes.
    for (uint32_t code :
         {0u, 3000u, 3024u, 3124u, 3625u, ConverterMessage::RunEnded, ConverterMessage::Preview}) {
        EXPECT_FALSE(ErrorTable::find(code, entry)) << code;
    }
}

}  // namespace
}  // namespace vorlan
