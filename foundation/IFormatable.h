// A text target that values and diagnostics print themselves into.
#pragma once

#include <cstdarg>

namespace vorlan {

class IFormatable {
public:
    virtual ~IFormatable() = default;

    // printf-style; replaces the current text. Returns the new length (see FormatableBuffer
    // for how a cut text is counted).
    virtual int format(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual int vformat(const char* format, va_list args) __attribute__((format(printf, 2, 0))) = 0;

    // The current NUL-terminated text.
    virtual const char* text() const = 0;
};

}  // namespace vorlan
