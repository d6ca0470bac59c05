// A four-character tag such as a page or recorder type, kept and stored as four raw bytes in
// every byte order. Used as a CRTP base: `struct PageType : FourCharacterCode<PageType>` adds its
// named constants and inherits the constructors with `using`.
#pragma once

#include <cstring>

#include "foundation/Buffer.h"
#include "foundation/IComparable.h"
#include "foundation/ISerializable.h"
#include "foundation/IStringConvertable.h"

namespace vorlan {

template <typename T>
class FourCharacterCode : public IComparable<T>, public IStringConvertable, public ISerializable {
public:
    static constexpr unsigned Length = 4;

    // Four NUL bytes.
    constexpr FourCharacterCode() = default;
    constexpr FourCharacterCode(char first, char second, char third, char fourth)
        : _chars{first, second, third, fourth} {}
    // The first four characters of `text`; a shorter text is padded with NUL bytes instead of being
    // read past its end.
    constexpr explicit FourCharacterCode(const char* text) {
        for (unsigned i = 0; i < Length && text[i] != '\0'; ++i) _chars[i] = text[i];
    }
    // User-provided so that it is not constexpr: GCC 12 rejects constant-evaluated temporaries
    // of a class whose implicit virtual destructor is ("used before its definition").
    ~FourCharacterCode() override {}

    // The four characters; not NUL-terminated.
    const char* chars() const { return _chars; }

    bool operator==(const T& other) const override { return compare(other) == 0; }
    bool operator<(const T& other) const override { return compare(other) < 0; }
    bool operator>(const T& other) const override { return compare(other) > 0; }

    // For two T operands these match exactly. Without them C++20 finds only the members above,
    // whose left operand needs a derived-to-base conversion, so each ties with its own reversed
    // form and the comparison is ambiguous.
    friend bool operator==(const T& left, const T& right) { return left.compare(right) == 0; }
    friend bool operator!=(const T& left, const T& right) { return left.compare(right) != 0; }

    int toString(IFormatable& out) const override {
        return out.format("%c%c%c%c", _chars[0], _chars[1], _chars[2], _chars[3]);
    }

    unsigned size() const override { return Length; }
    void read(Buffer& buffer, unsigned offset) override { buffer.read(offset, _chars, Length); }
    void read(Buffer& buffer) override { std::memcpy(_chars, buffer.take(Length), Length); }
    void write(Buffer& buffer, unsigned offset) const override { buffer.write(offset, _chars, Length); }
    void write(Buffer& buffer) const override { buffer.put(_chars, Length); }

private:
    // Byte-wise, first character first, bytes unsigned.
    int compare(const FourCharacterCode& other) const {
        for (unsigned i = 0; i < Length; ++i) {
            const auto mine = static_cast<unsigned char>(_chars[i]);
            const auto theirs = static_cast<unsigned char>(other._chars[i]);
            if (mine != theirs) return mine < theirs ? -1 : 1;
        }
        return 0;
    }

    char _chars[Length] = {'\0', '\0', '\0', '\0'};
};

}  // namespace vorlan
