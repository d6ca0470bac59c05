// UniqueID: random version-4 identifiers, their text, and byte-wise ordering.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/FormatableBuffer.h"
#include "foundation/IRandomSource.h"
#include "foundation/Random.h"
#include "foundation/UniqueID.h"

namespace vorlan {

// Placed outside the anonymous namespace, next to UniqueID, so gtest finds it when printing a
// failing identifier as text.
void PrintTo(const UniqueID& id, std::ostream* out) {
    FormatableBuffer<64> text;
    id.toString(text);
    *out << text.text();
}

namespace {

std::string textOf(const UniqueID& id) {
    FormatableBuffer<64> text;
    id.toString(text);
    return text.text();
}

UniqueID idOf(const std::array<uint8_t, UniqueID::Size>& bytes) {
    return UniqueID(bytes.data());
}

// Hands out the scripted words in turn, then zeros, counting the calls.
class ScriptedSource : public IRandomSource {
public:
    explicit ScriptedSource(std::vector<uint32_t> words) : _words(std::move(words)) {}
    uint32_t next() override {
        // Past the end of the script it returns 0 but still counts the call, so tests can check
        // how many words an identifier drew.
        const uint32_t word = _calls < _words.size() ? _words[_calls] : 0;
        ++_calls;
        return word;
    }
    size_t calls() const { return _calls; }

private:
    std::vector<uint32_t> _words;
    size_t _calls = 0;
};

// Restores whatever source was installed before the test.
class UniqueIDTest : public testing::Test {
protected:
    void SetUp() override {
        // Installing null only to read the current source, then putting it straight back, saves
        // the installed source without changing it.
        _previous = Random::setSource(nullptr);
        Random::setSource(_previous);
    }
    void TearDown() override { Random::setSource(_previous); }
    static void use(IRandomSource* source) { Random::setSource(source); }

private:
    IRandomSource* _previous = nullptr;
};

struct ScriptCase {
    std::vector<uint32_t> words;
    std::string text;
};

TEST_F(UniqueIDTest, FreshIdentifierIsFourRandomWordsWithVersionAndVariantBits) {
    // Each word is stored most significant byte first, so 0x44556677 fills bytes 4 to 7 as 44 55
    // 66 77. Byte 6 then has its high nibble forced to 4 (0x66 becomes 0x46). Byte 8 has its top
    // two bits forced to 10 (0xFF becomes 0xBF, 0x00 becomes 0x80, 0x88 is unchanged).
    const std::vector<ScriptCase> cases = {
        {{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF}, "00112233-4455-4677-8899-aabbccddeeff"},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {{0, 0, 0, 0}, "00000000-0000-4000-8000-000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedSource source(c.words);
        use(&source);
        const UniqueID id;
        EXPECT_EQ(textOf(id), c.text);
        // One identifier draws exactly four words.
        EXPECT_EQ(source.calls(), 4u);
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] >> 6, 2);
    }
}

TEST_F(UniqueIDTest, SystemSourceGivesDistinctVersionFourIdentifiers) {
    // With no scripted source installed, the identifiers come from the system source.
    use(nullptr);
    const UniqueID first;
    const UniqueID second;
    EXPECT_NE(first, second);
    for (const UniqueID* id : {&first, &second}) {
        EXPECT_EQ(id->bytes()[6] >> 4, 4);
        EXPECT_EQ(id->bytes()[8] >> 6, 2);
    }
}

TEST(UniqueIDBytesTest, TextIsTheBytesInMemoryOrderInLowerCase) {
    const UniqueID id = idOf(
        {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10});
    // Hyphens fall after bytes 4, 6, 8 and 10, and hex digits are lower case.
    EXPECT_EQ(textOf(id), "01234567-89ab-cdef-fedc-ba9876543210");
}

TEST(UniqueIDBytesTest, CopiesTheGivenBytes) {
    std::array<uint8_t, UniqueID::Size> bytes{};
    bytes[15] = 7;
    const UniqueID id(bytes.data());
    // Changing the array after construction leaves the identifier's byte unchanged, and its
    // storage is a different address, so it keeps its own copy.
    bytes[15] = 8;
    EXPECT_EQ(id.bytes()[15], 7);
    EXPECT_NE(id.bytes(), bytes.data());
}

TEST(UniqueIDBytesTest, OrdersByteByByteUnsigned) {
    std::array<uint8_t, UniqueID::Size> zeros{};
    auto with = [&](size_t index, uint8_t value) {
        auto bytes = zeros;
        bytes[index] = value;
        return idOf(bytes);
    };
    // The first byte outranks later ones, whatever a word-wise reading would say.
    auto firstLow = zeros;
    firstLow[0] = 0x01;
    firstLow[1] = 0xFF;
    auto firstHigh = zeros;
    firstHigh[0] = 0x02;
    // 0x01 followed by 0xFF still ranks below 0x02 followed by 0x00.
    EXPECT_TRUE(idOf(firstLow) < idOf(firstHigh));
    EXPECT_TRUE(idOf(firstHigh) > idOf(firstLow));
    // Bytes are unsigned: 0x80 is above 0x01.
    EXPECT_TRUE(with(0, 0x01) < with(0, 0x80));
    EXPECT_FALSE(with(0, 0x80) < with(0, 0x01));
    // Equal only when all sixteen bytes are.
    EXPECT_TRUE(with(15, 1) != idOf(zeros));
    // A difference in the last byte alone is enough to order and to separate two identifiers.
    EXPECT_TRUE(with(15, 1) > idOf(zeros));
    EXPECT_TRUE(with(15, 1) == with(15, 1));
    EXPECT_TRUE(with(15, 1) >= with(15, 1));
}

}  // namespace
}  // namespace vorlan
