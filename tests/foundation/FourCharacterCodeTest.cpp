// FourCharacterCode: construction, byte-wise ordering, text and the raw 4-byte encoding, through
// a derived tag type built the way page and recorder types are.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/FourCharacterCode.h"

namespace vorlan {
namespace {

// Inheriting the base constructors gives TestCode the four-character, text and default forms used
// below.
struct TestCode : FourCharacterCode<TestCode> {
    using FourCharacterCode<TestCode>::FourCharacterCode;
    static const TestCode Null;
    static const TestCode Timeline;
};

// constinit requires the text constructor to run at compile time, so these constants are ready
// before any dynamic initialization.
constinit const TestCode TestCode::Null{"NULL"};
constinit const TestCode TestCode::Timeline{"TIML"};

std::string textOf(const TestCode& code) {
    FormatableBuffer<32> text;
    code.toString(text);
    // The length is passed so the string holds exactly what toString wrote, rather than stopping
    // at the first NUL.
    return std::string(text.text(), text.length());
}

// Lets gtest print a failing code as its four quoted characters. It sits in the type's namespace
// so that lookup finds it.
void PrintTo(const TestCode& code, std::ostream* out) {
    *out << '"';
    for (unsigned i = 0; i < 4; ++i) *out << code.chars()[i];
    *out << '"';
}

TEST(FourCharacterCodeTest, ConstructorsAgree) {
    EXPECT_EQ(TestCode('T', 'I', 'M', 'L'), TestCode::Timeline);
    // Only the first four characters of a longer text are used.
    EXPECT_EQ(TestCode("TIMLX"), TestCode::Timeline);
    // A short text is padded instead of read past its end.
    EXPECT_EQ(TestCode("AB"), TestCode('A', 'B', '\0', '\0'));
    EXPECT_EQ(TestCode(), TestCode('\0', '\0', '\0', '\0'));
    // An empty text pads to four NULs, which equals the default code.
    EXPECT_EQ(TestCode(""), TestCode());
}

TEST(FourCharacterCodeTest, OrdersByteByByteUnsigned) {
    const std::vector<std::pair<TestCode, TestCode>> cases = {
        {TestCode::Null, TestCode::Timeline},
        // The first character decides, whatever a word-wise reading would say.
        {TestCode("ABZZ"), TestCode("ACAA")},
        {TestCode("TIMK"), TestCode("TIML")},
        {TestCode(), TestCode("   \x01")},
        // Bytes are unsigned.
        {TestCode("zAAA"), TestCode('\x80', 'A', 'A', 'A')},
    };
    for (const auto& [lower, higher] : cases) {
        SCOPED_TRACE(textOf(lower) + " < " + textOf(higher));
        EXPECT_TRUE(lower < higher);
        EXPECT_FALSE(higher < lower);
        EXPECT_TRUE(higher > lower);
        EXPECT_FALSE(lower > higher);
        EXPECT_TRUE(lower <= higher);
        EXPECT_FALSE(lower >= higher);
        EXPECT_TRUE(lower != higher);
        EXPECT_FALSE(lower == higher);
    }
}

TEST(FourCharacterCodeTest, EqualOnlyToTheSameFourBytes) {
    EXPECT_TRUE(TestCode("TIML") == TestCode::Timeline);
    EXPECT_FALSE(TestCode("TIML") != TestCode::Timeline);
    EXPECT_TRUE(TestCode("TIML") <= TestCode::Timeline);
    EXPECT_TRUE(TestCode("TIML") >= TestCode::Timeline);
    // "TIM" pads with a NUL, not a space, so it differs from "TIM ". "TIMl" shows that case
    // matters.
    for (const TestCode& other : {TestCode("TIMl"), TestCode("XIML"), TestCode("TIM "), TestCode("TIM")}) {
        SCOPED_TRACE(textOf(other));
        EXPECT_FALSE(other == TestCode::Timeline);
        EXPECT_TRUE(other != TestCode::Timeline);
    }
}

TEST(FourCharacterCodeTest, PrintsTheFourCharacters) {
    EXPECT_EQ(textOf(TestCode::Timeline), "TIML");
    EXPECT_EQ(textOf(TestCode("LOG ")), "LOG ");
}

TEST(FourCharacterCodeTest, EncodesTheRawCharactersInEveryByteOrder) {
    for (uint32_t order : {ByteOrder::BigEndian, ByteOrder::LittleEndian}) {
        SCOPED_TRACE(order);
        std::array<uint8_t, 10> storage;
        storage.fill(0xAA);
        // Both byte orders are tried to show that the characters are written raw, unaffected by
        // the order.
        Buffer buffer(storage.data(), storage.size(), order);

        EXPECT_EQ(TestCode::Timeline.size(), 4u);
        // Writing at an explicit offset leaves the cursor at 0 and touches only bytes 1 to 4. The
        // 0xAA fill on both sides shows nothing else changed.
        TestCode::Timeline.write(buffer, 1);
        EXPECT_EQ(buffer.position(), 0u);
        EXPECT_EQ(storage[0], 0xAA);
        EXPECT_EQ(storage[1], 0x54);
        EXPECT_EQ(storage[2], 0x49);
        EXPECT_EQ(storage[3], 0x4D);
        EXPECT_EQ(storage[4], 0x4C);
        EXPECT_EQ(storage[5], 0xAA);

        TestCode back;
        back.read(buffer, 1);
        EXPECT_EQ(back, TestCode::Timeline);
    }
}

TEST(FourCharacterCodeTest, CursorVariantsAdvanceByFour) {
    std::array<uint8_t, 10> storage{};
    Buffer buffer(storage.data(), storage.size(), ByteOrder::LittleEndian);
    buffer.setPosition(1);
    TestCode::Null.write(buffer);
    TestCode::Timeline.write(buffer);
    // Each cursor write moves the position by four, 1 to 5 to 9, so the two texts land back to
    // back.
    EXPECT_EQ(buffer.position(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage.data()) + 1, 8), "NULLTIML");

    buffer.setPosition(1);
    TestCode first;
    TestCode second;
    first.read(buffer);
    second.read(buffer);
    EXPECT_EQ(buffer.position(), 9u);
    EXPECT_EQ(first, TestCode::Null);
    EXPECT_EQ(second, TestCode::Timeline);
}

}  // namespace
}  // namespace vorlan
