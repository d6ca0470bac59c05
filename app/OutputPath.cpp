#include "app/OutputPath.h"

namespace vorlan {

std::string OutputPath::fromChoice(const std::string& chosen) {
    const size_t slash = chosen.find_last_of('/');
    const size_t dot = chosen.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (hasExtension && chosen.compare(dot + 1, std::string::npos, Extension) == 0) return chosen;
    return chosen + "." + Extension;
}

}  // namespace vorlan
