/*
 * Turns a failed system call's errno code into text kept in the object's own buffer. Every
 * constructor and assignment reformats that text from the code and points the message at it.
 */
#include "foundation/SystemException.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorlan {

// errno is read as the delegated argument, before the base constructor can change it.
SystemException::SystemException(const char* name, const char* file, int32_t line,
                                 const char* function) noexcept
    : SystemException(name, file, line, function, errno) {}

SystemException::SystemException(const char* name, const char* file, int32_t line, const char* function,
                                 int32_t code) noexcept
    : Exception(name, file, line, function, code, nullptr) {
    formatSystemText();
}

SystemException::SystemException(const SystemException& other) noexcept : Exception(other) {
    formatSystemText();
}

SystemException& SystemException::operator=(const SystemException& other) noexcept {
    if (this != &other) {
        Exception::operator=(other);
        formatSystemText();
    }
    return *this;
}

void SystemException::formatSystemText() noexcept {
    // Cleared first so the message is empty if strerror_r writes nothing.
    _systemText[0] = '\0';
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code(), _systemText, sizeof _systemText);
    // A null result or one pointing at the buffer needs no copy. Any other string is copied in,
    // cut to 255 characters.
    if (text != nullptr && text != _systemText) {
        std::snprintf(_systemText, sizeof _systemText, "%s", text);
    }
    setMessage(_systemText);
}

int SystemException::toString(IFormatable& out) const { return Exception::toString(out); }

}  // namespace vorlan
