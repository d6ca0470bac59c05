// A failed operating-system call: the code is the errno value and the message the system's text
// for it. The text is owned by each exception object, so a copy stays valid after the original
// is gone.
#pragma once

#include "foundation/Exception.h"

namespace vorlan {

class SystemException : public Exception {
public:
    // Takes the code from errno at the moment of construction: build it right after the failing call.
    SystemException(const char* name, const char* file, int32_t line, const char* function) noexcept;
    SystemException(const char* name, const char* file, int32_t line, const char* function,
                    int32_t code) noexcept;
    // The copy formats the system text again from the code rather than sharing the original's.
    SystemException(const SystemException& other) noexcept;
    SystemException& operator=(const SystemException& other) noexcept;
    ~SystemException() override = default;

    int toString(IFormatable& out) const override;

private:
    void formatSystemText() noexcept;

    char _systemText[256];
};

}  // namespace vorlan
