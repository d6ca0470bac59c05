/*
 * Builds an IOException from the raising site plus the failed handle, offset and length. The errno
 * form forwards to the coded form, and printing defers to SystemException.
 */
#include "foundation/IOException.h"

#include <cerrno>

namespace vorlan {

// errno is read while the delegated arguments are evaluated, before any other call can change it.
IOException::IOException(const char* file, int32_t line, const char* function, int handle, uint64_t offset,
                         uint32_t length) noexcept
    : IOException(file, line, function, errno, handle, offset, length) {}

IOException::IOException(const char* file, int32_t line, const char* function, int32_t code, int handle,
                         uint64_t offset, uint32_t length) noexcept
    : SystemException("IOException", file, line, function, code),
      _handle(handle),
      _offset(offset),
      _length(length) {}

int IOException::toString(IFormatable& out) const { return SystemException::toString(out); }

}  // namespace vorlan
