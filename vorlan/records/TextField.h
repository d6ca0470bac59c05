// A fixed-width text field of a record: `Width` bytes on disk, of which at most Width - 1 are
// text and the rest zeros, so the last byte is never part of the text. The field keeps exactly
// that image in memory: writing puts out all `Width` bytes, and a field read from a device is
// terminated even when the device holds `Width` non-zero bytes there.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/Buffer.h"

namespace vorlan {

template <unsigned Width>
class TextField {
    static_assert(Width >= 2, "a text field holds at least one character and its terminator");

public:
    static constexpr unsigned MaxLength = Width - 1;

    // NUL-terminated.
    const char* text() const { return _chars; }

    // Keeps the first MaxLength characters (or those before a NUL) and zeros the rest.
    void set(std::string_view text) {
        unsigned length = 0;
        for (; length < MaxLength && length < text.size() && text[length] != '\0'; ++length) {
            _chars[length] = text[length];
        }
        for (unsigned i = length; i < Width; ++i) _chars[i] = '\0';
    }

    // Copies at most MaxLength bytes, up to the first zero; whatever followed the zero on the
    // device is not kept, so a rewritten record carries zeros there.
    void read(const Buffer& buffer, uint32_t offset) {
        const uint8_t* bytes = buffer.at(offset, Width);
        set(std::string_view(reinterpret_cast<const char*>(bytes), MaxLength));
    }

    void write(Buffer& buffer, uint32_t offset) const { buffer.write(offset, _chars, Width); }

    bool operator==(const TextField& other) const = default;

private:
    char _chars[Width] = {};
};

}  // namespace vorlan
