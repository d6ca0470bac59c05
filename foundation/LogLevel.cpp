/*
 * Maps numeric log levels to their printed names.
 */
#include "foundation/LogLevel.h"

namespace vorlan {

const char* LogLevel::name(int32_t level) {
    static const char* const names[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};
    // Negative levels become huge unsigned indexes, so the one bound check sends -1 to UNKNOWN.
    const auto index = static_cast<uint32_t>(level);
    return index < sizeof names / sizeof names[0] ? names[index] : "UNKNOWN";
}

}  // namespace vorlan
