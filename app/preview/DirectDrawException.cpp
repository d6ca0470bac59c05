/*
 * Builds the exception from a failed DrawResult, naming it DirectDrawException and taking the
 * result's text as its message; toString adds nothing to the base.
 */
#include "app/preview/DirectDrawException.h"

#include "platform/draw/DrawResult.h"

namespace vorlan {

DirectDrawException::DirectDrawException(const char* file, int32_t line, const char* function,
                                         int32_t result) noexcept
    : DrawingContextException("DirectDrawException", file, line, function, result, DrawResult::text(result)) {
}

int DirectDrawException::toString(IFormatable& out) const {
    return DrawingContextException::toString(out);
}

}  // namespace vorlan
