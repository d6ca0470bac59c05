// Text fields of the record kinds: at most width - 1 characters and a terminating zero, however
// long the text given or stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/ByteOrder.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/records/InfoElement.h"
#include "vorlan/records/LogElement.h"
#include "vorlan/records/TextInElement.h"

namespace vorlan {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that a write leaves untouched keep this value, so a field that ends in zeros shows that
// the write padded the field itself.
constexpr uint8_t Fill = 0xAA;  // what surrounds a record in the test buffers

// Wraps default construction of one record kind, so that each table row makes fresh records of its
// own type.
template <typename T>
std::function<std::unique_ptr<ISerializable>()> maker() {
    return [] { return std::make_unique<T>(); };
}

// One text field of one record kind: width is the field's size in bytes in the written record, and
// offset plus width must lie inside the record's size().
struct TextCase {
    const char* name;
    unsigned width;
    uint32_t offset;  // of the field inside the record
    std::function<std::unique_ptr<ISerializable>()> make;
    std::function<void(ISerializable&, std::string_view)> set;
    std::function<std::string(const ISerializable&)> get;
};

// The setter and getter cast the record to T, so a row's make must build the same T that its set
// and get name.
template <typename T>
std::function<void(ISerializable&, std::string_view)> setter(void (T::*set)(std::string_view)) {
    return [set](ISerializable& record, std::string_view value) { (static_cast<T&>(record).*set)(value); };
}

template <typename T>
std::function<std::string(const ISerializable&)> getter(const char* (T::*get)() const) {
    return [get](const ISerializable& record) { return std::string((static_cast<const T&>(record).*get)()); };
}

// InfoKey and InfoValue are neighbouring fields of one record, at bytes 0 to 31 and 32 to 63.
const TextCase TextCases[] = {
    {"TextInText", 64, 60, maker<TextInElement>(), setter(&TextInElement::setText),
     getter(&TextInElement::text)},
    {"DataText", 84, 40, maker<DataElement>(), setter(&DataElement::setText), getter(&DataElement::text)},
    {"InfoKey", 32, 0, maker<InfoElement>(), setter(&InfoElement::setKey), getter(&InfoElement::key)},
    {"InfoValue", 32, 32, maker<InfoElement>(), setter(&InfoElement::setValue), getter(&InfoElement::value)},
    {"LogText", 48, 16, maker<LogElement>(), setter(&LogElement::setText), getter(&LogElement::text)},
};

// gtest prints a parameter with this, so failure messages show the row's name instead of raw
// bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class TextFieldTest : public ::testing::TestWithParam<TextCase> {
protected:
    // The record's bytes, written at the cursor of a little-endian buffer.
    static Bytes written(ISerializable& record) {
        // The buffer covers exactly the record's size, starting at the first byte of bytes.
        Bytes bytes(record.size(), Fill);
        Buffer buffer(bytes.data(), record.size(), ByteOrder::LittleEndian);
        record.write(buffer);
        return bytes;
    }
    // Copies width bytes from offset; for InfoValue that is bytes 32 to 63 of the record.
    Bytes field(const Bytes& record) const {
        return Bytes(record.begin() + GetParam().offset,
                     record.begin() + GetParam().offset + GetParam().width);
    }
};

TEST_P(TextFieldTest, ALongerTextIsCutToOneLessThanTheWidthAndTerminated) {
    const TextCase& c = GetParam();
    // Nine characters more than the field's bytes: for InfoKey, width 32, that is 41 'k's, read
    // back as 31 'k's and written as 31 'k's and a zero.
    const std::string longText(c.width + 9, 'k');
    auto record = c.make();

    c.set(*record, longText);

    EXPECT_EQ(c.get(*record), std::string(c.width - 1, 'k'));
    Bytes want(c.width - 1, 'k');
    want.push_back(0);
    EXPECT_EQ(field(written(*record)), want);
}

TEST_P(TextFieldTest, AShorterTextLeavesNothingOfAnEarlierOneBehind) {
    const TextCase& c = GetParam();
    auto record = c.make();
    // Filling the field to its full width first means any leftover of this text would show after
    // "abc".
    c.set(*record, std::string(c.width, 'k'));

    c.set(*record, "abc");

    EXPECT_EQ(c.get(*record), "abc");
    Bytes want = {'a', 'b', 'c'};
    // For DataText, width 84, the expected field is "abc" followed by 81 zeros.
    want.resize(c.width, 0);
    EXPECT_EQ(field(written(*record)), want);
}

TEST_P(TextFieldTest, AFieldFullOfCharactersReadsBackWithoutItsLastOne) {
    const TextCase& c = GetParam();
    Bytes bytes(c.make()->size(), 0);
    // The letters cycle from a to z over the whole width, so the stored field holds no zero byte
    // at all.
    for (unsigned i = 0; i < c.width; ++i) bytes[c.offset + i] = static_cast<uint8_t>('a' + i % 26);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), ByteOrder::LittleEndian);
    auto record = c.make();

    record->read(buffer, 0);

    const std::string stored(reinterpret_cast<const char*>(bytes.data() + c.offset), c.width);
    EXPECT_EQ(c.get(*record), stored.substr(0, c.width - 1));
    EXPECT_EQ(field(written(*record)).back(), 0) << "a rewritten field is terminated";
}

TEST_P(TextFieldTest, BytesAfterTheTerminatorAreNotCarriedIntoARewrittenRecord) {
    const TextCase& c = GetParam();
    Bytes bytes(c.make()->size(), 0);
    // sizeof copies ten bytes: "abc", a zero, "stale" and the literal's own zero, which fits
    // inside the narrowest field of 32.
    const char stored[] = "abc\0stale";
    std::memcpy(bytes.data() + c.offset, stored, sizeof stored);
    Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), ByteOrder::LittleEndian);
    auto record = c.make();

    record->read(buffer, 0);

    EXPECT_EQ(c.get(*record), "abc");
    Bytes want = {'a', 'b', 'c'};
    want.resize(c.width, 0);
    EXPECT_EQ(field(written(*record)), want);
}

// Each instance is named after its row, so row names must stay distinct and valid as gtest test
// names.
INSTANTIATE_TEST_SUITE_P(AllTextFields, TextFieldTest, ::testing::ValuesIn(TextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vorlan
