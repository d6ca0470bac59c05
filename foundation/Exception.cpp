/*
 * Builds exception values whose text fields are never null and formats them on one line.
 */
#include "foundation/Exception.h"

namespace vorlan {

// Each text goes through textOrEmpty, so the accessors never return null.
Exception::Exception(const char* name, const char* file, int32_t line, const char* function, int32_t code,
                     const char* message) noexcept
    : _name(textOrEmpty(name)),
      _file(textOrEmpty(file)),
      _line(line),
      _function(textOrEmpty(function)),
      _code(code),
      _message(textOrEmpty(message)) {}

void Exception::setMessage(const char* message) noexcept { _message = textOrEmpty(message); }

int Exception::toString(IFormatable& out) const {
    // Uses the virtual message(), so a subclass that overrides it shows its own text.
    return out.format("%s: %s\tat %s(%s:%d)", _name, message(), _function, _file, _line);
}

}  // namespace vorlan
