// Fixed-capacity text buffer for diagnostics. The capacity is a hard limit: text that does not
// fit is cut at N - 1 characters, and `length` then reads N so that callers can tell a cut line
// from one that fits exactly.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "foundation/IFormatable.h"
#include "foundation/IStringConvertable.h"

namespace vorlan {

template <int N>
class FormatableBuffer : public IFormatable {
    static_assert(N >= 2, "a buffer must hold at least one character and its NUL");

public:
    FormatableBuffer() { _text[0] = '\0'; }

    explicit FormatableBuffer(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        vformat(format, args);
        va_end(args);
    }

    int format(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int result = vformat(format, args);
        va_end(args);
        return result;
    }

    int vformat(const char* format, va_list args) override __attribute__((format(printf, 2, 0))) {
        _length = 0;
        _text[0] = '\0';
        int produced = std::vsnprintf(_text, N, format, args);
        if (produced < 0) {
            _text[0] = '\0';
            produced = 0;
        }
        _length = produced >= N ? N : produced;
        return _length;
    }

    // Returns true when the appended text fit whole.
    bool append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        bool result = vappend(format, args);
        va_end(args);
        return result;
    }

    bool vappend(const char* format, va_list args) __attribute__((format(printf, 2, 0))) {
        if (N - _length <= 1) return false;
        const int room = N - _length;
        int produced = std::vsnprintf(_text + _length, room, format, args);
        if (produced < 0) {
            _text[_length] = '\0';
            return false;
        }
        if (produced >= room) {
            _length = N;
            return false;
        }
        _length += produced;
        return true;
    }

    bool append(const IStringConvertable& object) {
        FormatableBuffer<N> temporary;
        object.toString(temporary);
        return append("%s", temporary.text());
    }

    const char* text() const override { return _text; }
    int length() const { return _length; }
    static constexpr int capacity() { return N; }

private:
    int _length = 0;
    char _text[N];
};

}  // namespace vorlan
