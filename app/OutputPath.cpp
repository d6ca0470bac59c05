/*
 * Derives output file names that carry the storage extension, and numbered names for the storages
 * a long video is split into.
 */
#include "app/OutputPath.h"

#include <cstdio>

namespace vorlan {

std::string OutputPath::fromChoice(const std::string& chosen) {
    const size_t slash = chosen.find_last_of('/');
    const size_t dot = chosen.find_last_of('.');
    // A dot inside a directory name does not count: dir.v/clip becomes dir.v/clip.kvf.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (hasExtension && chosen.compare(dot + 1, std::string::npos, Extension) == 0) return chosen;
    return chosen + "." + Extension;
}

std::string OutputPath::numbered(const std::string& output, int number) {
    const std::string suffix = std::string(".") + Extension;
    const bool hasSuffix = output.size() >= suffix.size() &&
                           output.compare(output.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string stem = hasSuffix ? output.substr(0, output.size() - suffix.size()) : output;
    char digits[16];
    // Zero-padded to five digits; larger numbers print in full, so 123456 gives _123456.
    std::snprintf(digits, sizeof digits, "_%05d", number);
    return stem + digits + suffix;
}

}  // namespace vorlan
