// A failure of a preview drawing context; the surface layer's own exception derives from it.
#pragma once

#include "foundation/Exception.h"

namespace vorlan {

class DrawingContextException : public Exception {
public:
    DrawingContextException(const char* name, const char* file, int32_t line, const char* function,
                            int32_t code, const char* message) noexcept;
    ~DrawingContextException() override = default;

    int toString(IFormatable& out) const override;
};

}  // namespace vorlan
