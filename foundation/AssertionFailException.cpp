/*
 * Defines the storage of the process-wide assertion switch and builds assertion failures as
 * exceptions with the fixed name "AssertionFailException", code 0 and the checked expression as
 * the message.
 */
#include "foundation/AssertionFailException.h"

namespace vorlan {

// Starts false, so CHECK_ASSERT skips its expression until a scope turns the checks on.
std::atomic<bool> assertionsEnabled{false};

AssertionFailException::AssertionFailException(const char* file, int32_t line, const char* function,
                                               const char* expression) noexcept
    : Exception("AssertionFailException", file, line, function, 0, expression) {}

int AssertionFailException::toString(IFormatable& out) const { return Exception::toString(out); }

}  // namespace vorlan
