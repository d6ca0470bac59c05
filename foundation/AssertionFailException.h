// A failed internal consistency check. The message is the checked expression as written.
#pragma once

#include <atomic>

#include "foundation/Exception.h"

namespace vorlan {

class AssertionFailException : public Exception {
public:
    AssertionFailException(const char* file, int32_t line, const char* function, const char* expression) noexcept;
    ~AssertionFailException() override = default;

    int toString(IFormatable& out) const override;
};

// Process-wide switch for CHECK_ASSERT. Off at start-up; the storage corrector turns it on for the
// duration of a correction run only, so ordinary recording never evaluates the checks.
extern std::atomic<bool> assertionsEnabled;

// Turns the checks on for a scope and restores the previous setting on every exit path.
class AssertionsEnabledScope {
public:
    AssertionsEnabledScope() : _previous(assertionsEnabled.exchange(true)) {}
    ~AssertionsEnabledScope() { assertionsEnabled.store(_previous); }
    AssertionsEnabledScope(const AssertionsEnabledScope&) = delete;
    AssertionsEnabledScope& operator=(const AssertionsEnabledScope&) = delete;

private:
    bool _previous;
};

}  // namespace vorlan

// With the checks off the expression is not evaluated at all.
#define CHECK_ASSERT(expression)                                                                     \
    do {                                                                                             \
        if (::vorlan::assertionsEnabled.load(std::memory_order_relaxed) && !(expression)) {          \
            throw ::vorlan::AssertionFailException(__FILE__, __LINE__, __PRETTY_FUNCTION__, #expression); \
        }                                                                                            \
    } while (false)
