// Root of the system's exception tree. An exception is a plain value: where it was raised
// (source path, line, function signature), a numeric code and a message. Texts other than a
// system message are static strings that are never copied or freed, so copying an exception
// copies pointers. Constructing one never throws.
#pragma once

#include <cstdint>

#include "foundation/IStringConvertable.h"

namespace vorlan {

class Exception : public IStringConvertable {
public:
    Exception(const char* name, const char* file, int32_t line, const char* function, int32_t code,
              const char* message) noexcept;
    Exception(const Exception& other) noexcept = default;
    Exception& operator=(const Exception& other) noexcept = default;
    ~Exception() override = default;

    // "%s: %s\tat %s(%s:%d)" with name, message, function, file, line.
    int toString(IFormatable& out) const override;
    virtual int32_t code() const { return _code; }
    virtual const char* message() const { return _message; }

    const char* name() const { return _name; }
    const char* file() const { return _file; }
    int32_t line() const { return _line; }
    const char* function() const { return _function; }

protected:
    // Subclasses that own their message text point the field at their own storage.
    void setMessage(const char* message) noexcept;

private:
    const char* _name;
    const char* _file;
    int32_t _line;
    const char* _function;
    int32_t _code;
    const char* _message;
};

// Never stores null: a missing text prints as an empty string.
inline const char* textOrEmpty(const char* text) noexcept { return text != nullptr ? text : ""; }

}  // namespace vorlan
