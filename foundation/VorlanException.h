// A failure of the storage engine, with a VorlanError code and its fixed message. A failure found
// in the bytes of a storage may carry what was found ("Storage corrupted: track INFO, page 1:
// ..."): the message then holds both, copied into the exception itself.
#pragma once

#include "foundation/Exception.h"
#include "foundation/VorlanError.h"

namespace vorlan {

class VorlanException : public Exception {
public:
    VorlanException(const char* name, const char* file, int32_t line, const char* function,
                    int32_t code) noexcept;
    // `detail` is copied (cut to the room there is).
    VorlanException(const char* name, const char* file, int32_t line, const char* function, int32_t code,
                    const char* detail) noexcept;
    ~VorlanException() override = default;

    int toString(IFormatable& out) const override;
    const char* message() const override { return _text[0] != '\0' ? _text : Exception::message(); }
    // What was found, without the code's message; empty when the raiser gave none.
    const char* detail() const { return _text[0] != '\0' ? _text + _detailStart : ""; }

private:
    char _text[320] = {};
    unsigned _detailStart = 0;
};

}  // namespace vorlan

// Raises a VorlanException with the code at the calling site.
#define THROW_VORLAN(code) \
    throw ::vorlan::VorlanException("VorlanException", __FILE__, __LINE__, __PRETTY_FUNCTION__, (code))
// The same, saying what was found.
#define THROW_VORLAN_DETAIL(code, detail)                                                               \
    throw ::vorlan::VorlanException("VorlanException", __FILE__, __LINE__, __PRETTY_FUNCTION__, (code), \
                                    (detail))
