// Objects that can write their text form into an IFormatable.
#pragma once

#include "foundation/IFormatable.h"

namespace vorlan {

class IStringConvertable {
public:
    virtual ~IStringConvertable() = default;

    // Replaces what `out` held with this object's text; returns `out`'s result.
    virtual int toString(IFormatable& out) const = 0;
};

}  // namespace vorlan
