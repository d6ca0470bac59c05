// Where random numbers enter the system. Production uses the kernel's source; tests install a
// scripted one through Random::setSource to make stamps and identifiers predictable.
#pragma once

#include <cstdint>

namespace vorlan {

class IRandomSource {
public:
    virtual ~IRandomSource() = default;
    // One random value, or 0 when the source failed.
    virtual uint32_t next() = 0;
};

}  // namespace vorlan
