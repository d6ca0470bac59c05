#include "foundation/VorlanException.h"

namespace vorlan {

VorlanException::VorlanException(const char* name, const char* file, int32_t line, const char* function,
                                 int32_t code) noexcept
    : Exception(name, file, line, function, code, VorlanError::message(code)) {}

int VorlanException::toString(IFormatable& out) const { return Exception::toString(out); }

}  // namespace vorlan
