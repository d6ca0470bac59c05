/*
 * Wraps a std::exception by copying its what() text into a 256-byte buffer owned by the object,
 * and points the base message at that buffer.
 */
#include "foundation/StandardException.h"

#include <cstdio>

namespace vorlan {
namespace {
void copyText(char (&destination)[256], const char* source) noexcept {
    // Longer text is cut to 255 characters plus the terminating NUL.
    std::snprintf(destination, sizeof destination, "%s", textOrEmpty(source));
}
}  // namespace

StandardException::StandardException(const std::exception& cause) noexcept
    : Exception("StandardException", "unknown_file", 0, "unknown_function", 0, nullptr) {
    copyText(_what, cause.what());
    setMessage(_what);
}

// Copies the text, then points the message at this object's own buffer rather than at the other's,
// which may be destroyed first.
StandardException::StandardException(const StandardException& other) noexcept : Exception(other) {
    copyText(_what, other._what);
    setMessage(_what);
}

StandardException& StandardException::operator=(const StandardException& other) noexcept {
    if (this != &other) {
        Exception::operator=(other);
        copyText(_what, other._what);
        setMessage(_what);
    }
    return *this;
}

int StandardException::toString(IFormatable& out) const { return out.format("%s: %s", name(), message()); }

}  // namespace vorlan
