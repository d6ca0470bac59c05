/*
 * Formats a duration as zero-padded hours, minutes and seconds.
 */
#include "app/DurationText.h"

#include <cstdio>

namespace vorlan {

std::string DurationText::format(int32_t hours, int32_t minutes, int32_t seconds) {
    // 64 bytes hold three full int32 values with their separators.
    char text[64];
    std::snprintf(text, sizeof text, "%s%d : %s%d : %s%d", hours < 10 ? "0" : "", hours, minutes < 10 ? "0" : "",
                  minutes, seconds < 10 ? "0" : "", seconds);
    return text;
}

}  // namespace vorlan
