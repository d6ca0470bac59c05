/*
 * Formats trace lines and hands them to one process-wide sink held in an atomic. The sink is
 * picked from the environment on first use and can be swapped.
 */
#include "foundation/Trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/StderrTraceSink.h"

namespace vorlan {
namespace {

ITraceSink* initialSink() { return std::getenv("KAVRION_TRACE") != nullptr ? &StderrTraceSink::instance() : nullptr; }

std::atomic<ITraceSink*>& currentSink() {
    // The static is initialized once, thread-safely, so the environment is read on the first trace
    // or setTraceSink call.
    static std::atomic<ITraceSink*> sink{initialSink()};
    return sink;
}

}  // namespace

void trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtrace(format, args);
    va_end(args);
}

void vtrace(const char* format, va_list args) {
    ITraceSink* sink = currentSink().load(std::memory_order_acquire);
    if (sink == nullptr) return;  // the common case costs one load, no formatting

    char small[512];
    va_list copy;
    // vsnprintf consumes its va_list, so the first pass uses a copy and leaves args for the
    // second.
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof small) {
        sink->write(small);
        return;
    }
    // Reached for lengths of 512 or more; e.g. 600 allocates 601 bytes and formats again.
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    sink->write(large.data());
}

ITraceSink* setTraceSink(ITraceSink* sink) { return currentSink().exchange(sink, std::memory_order_acq_rel); }

}  // namespace vorlan
