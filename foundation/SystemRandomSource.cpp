/*
 * Fills one 32-bit value per call from getrandom or an injected replacement.
 */
#include "foundation/SystemRandomSource.h"

#include <sys/random.h>

namespace vorlan {

SystemRandomSource::SystemRandomSource(GetRandomFunction function)
    : _function(function != nullptr ? function : &::getrandom) {}

uint32_t SystemRandomSource::next() {
    uint32_t value = 0;
    // A short read and an error (-1) both give 0.
    if (_function(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return 0;
    return value;
}

}  // namespace vorlan
