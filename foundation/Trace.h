// The trace output: printf-style diagnostic lines. By default they are discarded; setting the
// environment variable KAVRION_TRACE sends them to stderr, and tests install a sink to capture them.
#pragma once

#include <cstdarg>

#include "foundation/ITraceSink.h"

namespace vorlan {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vtrace(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Installs `sink` (not owned; null discards). Returns the previous sink.
ITraceSink* setTraceSink(ITraceSink* sink);

}  // namespace vorlan
