/*
 * Builds an exception with placeholder file, function and message, line and code zero, that prints
 * only its name.
 */
#include "foundation/UnknownException.h"

namespace vorlan {

UnknownException::UnknownException() noexcept
    : Exception("UnknownException", "unknown_file", 0, "unknown_function", 0, "unknown_message") {}

// Returns whatever the formatter's format call returns for the name alone.
int UnknownException::toString(IFormatable& out) const { return out.format("%s", name()); }

}  // namespace vorlan
