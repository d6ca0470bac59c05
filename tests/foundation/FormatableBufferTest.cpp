/*
 * Checks FormatableBuffer<N>, a fixed-size text buffer that holds at most N-1 characters plus the
 * terminator. format replaces the text and append adds to it, taking either a printf-style pattern
 * or an IStringConvertable. Once text is cut, length() reports the capacity N instead of the kept
 * length, and every later append fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/FormatableBuffer.h"

namespace vorlan {
namespace {

class Word : public IStringConvertable {
public:
    explicit Word(const char* word) : _word(word) {}
    int toString(IFormatable& out) const override { return out.format("%s", _word); }

private:
    const char* _word;
};

const char kForty[] = "0123456789012345678901234567890123456789";

TEST(FormatableBufferTest, FormatCutsAtCapacityAndCountsTheCutAsN) {
    FormatableBuffer<32> buffer;
    // Forty characters in 32 slots keep 31 characters plus the terminator, and the returned 32
    // marks the cut.
    EXPECT_EQ(32, buffer.format("%s", kForty));
    EXPECT_EQ(std::string(kForty, 31), buffer.text());
    EXPECT_EQ(32, buffer.length());
    EXPECT_FALSE(buffer.append("x"));
    EXPECT_EQ(std::string(kForty, 31), buffer.text());

    // 31 characters fit exactly and leave no room to append.
    EXPECT_EQ(31, buffer.format("%.31s", kForty));
    EXPECT_FALSE(buffer.append("x"));
    EXPECT_EQ(31, buffer.length());

    // A new format starts over.
    EXPECT_EQ(2, buffer.format("%d", 42));
    EXPECT_STREQ("42", buffer.text());
}

TEST(FormatableBufferTest, AppendAddsUntilTheTextIsCut) {
    FormatableBuffer<8> buffer("ab");
    EXPECT_TRUE(buffer.append("%d", 123));
    EXPECT_STREQ("ab123", buffer.text());
    EXPECT_EQ(5, buffer.length());
    // "ab123" uses 5 of the 7 usable characters, so only "xy" of "xyz" fits. Append returns false
    // and length becomes 8.
    EXPECT_FALSE(buffer.append("%s", "xyz"));
    EXPECT_STREQ("ab123xy", buffer.text());
    EXPECT_EQ(8, buffer.length());
    EXPECT_FALSE(buffer.append("z"));
    EXPECT_STREQ("ab123xy", buffer.text());
}

TEST(FormatableBufferTest, AppendObjectUsesItsText) {
    FormatableBuffer<256> buffer("ab");
    EXPECT_TRUE(buffer.append(Word("cd")));
    EXPECT_STREQ("abcd", buffer.text());

    // The object's text is appended verbatim, not read as a format.
    FormatableBuffer<256> percent;
    EXPECT_TRUE(percent.append(Word("100%s")));
    EXPECT_STREQ("100%s", percent.text());

    FormatableBuffer<4> small("ab");
    // With capacity 4, only "c" fits after "ab".
    EXPECT_FALSE(small.append(Word("cdef")));
    EXPECT_STREQ("abc", small.text());
    EXPECT_EQ(4, small.length());
}

TEST(FormatableBufferTest, DefaultIsEmpty) {
    FormatableBuffer<17> buffer;
    EXPECT_STREQ("", buffer.text());
    EXPECT_EQ(0, buffer.length());
    EXPECT_EQ(17, buffer.capacity());
}

}  // namespace
}  // namespace vorlan
