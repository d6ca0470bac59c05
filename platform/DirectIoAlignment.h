// The kernel's answer to "what alignment does unbuffered I/O on this file need" (statx with
// STATX_DIOALIGN), kept in its own unit because the kernel's statx structure clashes with the C
// library's older one.
#pragma once

#include <cstdint>

namespace vorlan {

// The offset alignment for direct I/O on `path`, or 0 when the file system does not support
// direct I/O or the kernel does not report it.
uint32_t queryDirectIoAlignment(const char* path);

}  // namespace vorlan
