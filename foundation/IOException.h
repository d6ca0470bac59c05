// A failed block transfer: the system error plus the request that failed (not printed).
#pragma once

#include <cstdint>

#include "foundation/SystemException.h"

namespace vorlan {

class IOException : public SystemException {
public:
    // Takes the code from errno at the moment of construction.
    IOException(const char* file, int32_t line, const char* function, int handle, uint64_t offset,
                uint32_t length) noexcept;
    IOException(const char* file, int32_t line, const char* function, int32_t code, int handle,
                uint64_t offset, uint32_t length) noexcept;
    IOException(const IOException& other) noexcept = default;
    IOException& operator=(const IOException& other) noexcept = default;
    ~IOException() override = default;

    int toString(IFormatable& out) const override;

    int handle() const { return _handle; }
    uint64_t offset() const { return _offset; }
    uint32_t length() const { return _length; }

private:
    int _handle;
    uint64_t _offset;
    uint32_t _length;
};

}  // namespace vorlan
