// Anything thrown that is neither of the system's tree nor a standard exception.
#pragma once

#include "foundation/Exception.h"

namespace vorlan {

class UnknownException : public Exception {
public:
    UnknownException() noexcept;
    ~UnknownException() override = default;

    // Prints the name only.
    int toString(IFormatable& out) const override;
};

}  // namespace vorlan
