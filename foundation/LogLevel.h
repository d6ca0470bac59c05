#pragma once

#include <cstdint>

namespace vorlan {

struct LogLevel {
    static constexpr int32_t Fatal = 0;
    static constexpr int32_t Error = 1;
    static constexpr int32_t Warn = 2;
    static constexpr int32_t Info = 3;
    static constexpr int32_t Debug = 4;

    // "FATAL", "ERROR", "WARN", "INFO", "DEBUG"; "UNKNOWN" for any other value.
    static const char* name(int32_t level);
};

}  // namespace vorlan
