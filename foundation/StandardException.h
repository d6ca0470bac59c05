// A standard-library exception caught where the system expects its own tree (the thread entry
// routine). It has no raising site and prints in the short form "name: message".
#pragma once

#include <exception>

#include "foundation/Exception.h"

namespace vorlan {

class StandardException : public Exception {
public:
    // Copies what() so that the exception outlives the standard exception it was made from.
    explicit StandardException(const std::exception& cause) noexcept;
    StandardException(const StandardException& other) noexcept;
    StandardException& operator=(const StandardException& other) noexcept;
    ~StandardException() override = default;

    int toString(IFormatable& out) const override;

private:
    char _what[256];
};

}  // namespace vorlan
