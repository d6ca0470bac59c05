// BitMask32: binary text, most significant bit first, and unsigned ordering.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/BitMask32.h"
#include "foundation/FormatableBuffer.h"

namespace vorlan {
namespace {

// 64 characters are enough for the 34 that "0b" plus 32 digits take.
std::string textOf(const BitMask32& mask) {
    FormatableBuffer<64> text;
    mask.toString(text);
    return text.text();
}

// Every expected text is exactly 34 characters long: leading zeros are kept, never trimmed.
// 0x00010000 puts its single 1 after 15 zeros.
TEST(BitMask32Test, PrintsAllThirtyTwoBitsMostSignificantFirst) {
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {5, "0b" + std::string(29, '0') + "101"},
        {0, "0b" + std::string(32, '0')},
        {0x80000001u, "0b1" + std::string(30, '0') + "1"},
        {0xFFFFFFFFu, "0b" + std::string(32, '1')},
        {0x00010000u, "0b" + std::string(15, '0') + "1" + std::string(16, '0')},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(textOf(BitMask32(value)), expected);
    }
}

TEST(BitMask32Test, DefaultsToNoBitsAndHoldsWhatIsSet) {
    BitMask32 mask;
    EXPECT_EQ(mask.value(), 0u);
    mask.setValue(0x12345678u);
    EXPECT_EQ(mask.value(), 0x12345678u);
    EXPECT_EQ(mask, BitMask32(0x12345678u));
}

TEST(BitMask32Test, OrdersAsUnsignedNumbers) {
    // 0x80000000 would be negative as a signed 32-bit number, so ordering it above 1 shows that
    // the comparison is unsigned.
    const BitMask32 high(0x80000000u);
    const BitMask32 low(1);
    EXPECT_TRUE(low < high);
    EXPECT_TRUE(high > low);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(low <= high);
    EXPECT_FALSE(low >= high);
    EXPECT_TRUE(low != high);
    // Equal values satisfy ==, <= and >= all at once.
    EXPECT_TRUE(BitMask32(7) == BitMask32(7));
    EXPECT_TRUE(BitMask32(7) <= BitMask32(7));
    EXPECT_TRUE(BitMask32(7) >= BitMask32(7));
}

}  // namespace
}  // namespace vorlan
