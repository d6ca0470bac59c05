#include "foundation/StderrTraceSink.h"

#include <unistd.h>

#include <cstring>

namespace vorlan {

void StderrTraceSink::write(const char* text) {
    // One write call per line keeps lines of different threads apart.
    size_t remaining = std::strlen(text);
    while (remaining > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, remaining);
        if (written <= 0) return;
        text += written;
        remaining -= static_cast<size_t>(written);
    }
}

StderrTraceSink& StderrTraceSink::instance() {
    static StderrTraceSink* sink = new StderrTraceSink();
    return *sink;
}

}  // namespace vorlan
