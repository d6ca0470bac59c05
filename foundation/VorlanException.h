// A failure of the storage engine, with a VorlanError code and its fixed message.
#pragma once

#include "foundation/Exception.h"
#include "foundation/VorlanError.h"

namespace vorlan {

class VorlanException : public Exception {
public:
    VorlanException(const char* name, const char* file, int32_t line, const char* function,
                    int32_t code) noexcept;
    ~VorlanException() override = default;

    int toString(IFormatable& out) const override;
};

}  // namespace vorlan

// Raises a VorlanException with the code at the calling site.
#define THROW_VORLAN(code) \
    throw ::vorlan::VorlanException("VorlanException", __FILE__, __LINE__, __PRETTY_FUNCTION__, (code))
