/*
 * Forwards every field unchanged to Exception, so the caller chooses the name, as the surface
 * layer's subclass does.
 */
#include "foundation/DrawingContextException.h"

namespace vorlan {

DrawingContextException::DrawingContextException(const char* name, const char* file, int32_t line,
                                                 const char* function, int32_t code, const char* message) noexcept
    : Exception(name, file, line, function, code, message) {}

// Prints in the base format.
int DrawingContextException::toString(IFormatable& out) const { return Exception::toString(out); }

}  // namespace vorlan
