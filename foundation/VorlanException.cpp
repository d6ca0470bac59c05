/*
 * Builds storage-engine exceptions whose message is the code's fixed text, or that text followed
 * by a caller's detail copied into the object's own 320-byte buffer.
 */
#include "foundation/VorlanException.h"

#include <cstdio>

namespace vorlan {

VorlanException::VorlanException(const char* name, const char* file, int32_t line, const char* function,
                                 int32_t code) noexcept
    : Exception(name, file, line, function, code, VorlanError::message(code)) {}

VorlanException::VorlanException(const char* name, const char* file, int32_t line, const char* function,
                                 int32_t code, const char* detail) noexcept
    : Exception(name, file, line, function, code, VorlanError::message(code)) {
    // With no detail, _text stays empty, so message() falls back to the base message and detail()
    // returns an empty string.
    if (detail == nullptr || detail[0] == '\0') return;
    const int prefix = std::snprintf(_text, sizeof _text, "%s: ", textOrEmpty(VorlanError::message(code)));
    // A failed or cut prefix leaves _text empty, so the exception then acts as if it had no
    // detail.
    if (prefix < 0 || static_cast<unsigned>(prefix) >= sizeof _text) {
        _text[0] = '\0';
        return;
    }
    _detailStart = static_cast<unsigned>(prefix);
    // snprintf cuts the detail to the room left and ends it with a terminator. For example, the
    // prefix "Write error: " takes 13 bytes, leaving 307 bytes for the detail, terminator
    // included.
    std::snprintf(_text + prefix, sizeof _text - static_cast<unsigned>(prefix), "%s", detail);
}

int VorlanException::toString(IFormatable& out) const {
    return Exception::toString(out);
}

}  // namespace vorlan
