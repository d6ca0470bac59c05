// A failed operation of the surface layer inside a DirectDraw drawing context: the code is the
// DrawResult and the message that result's name and description. CHECK_HRESULT is how the contexts
// turn a result into one; they catch it inside each operation, so it never reaches the dialog.
#pragma once

#include <cstdint>

#include "foundation/DrawingContextException.h"

namespace vorlan {

class DirectDrawException : public DrawingContextException {
public:
    DirectDrawException(const char* file, int32_t line, const char* function, int32_t result) noexcept;
    ~DirectDrawException() override = default;

    int toString(IFormatable& out) const override;
};

// Returns `result` when it is not negative and raises a DirectDrawException for it otherwise.
inline int32_t checkDrawResult(int32_t result, const char* file, int32_t line, const char* function) {
    if (result < 0) {
        throw DirectDrawException(file, line, function, result);
    }
    return result;
}

}  // namespace vorlan

#define CHECK_HRESULT(result) ::vorlan::checkDrawResult((result), __FILE__, __LINE__, __PRETTY_FUNCTION__)
