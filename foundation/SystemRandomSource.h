// The kernel's cryptographic random source (getrandom). A failed call yields 0, which callers
// needing a non-zero value treat as "ask again".
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "foundation/IRandomSource.h"

namespace vorlan {

class SystemRandomSource : public IRandomSource {
public:
    using GetRandomFunction = ssize_t (*)(void* buffer, size_t length, unsigned int flags);

    // `function` replaces getrandom so that tests can make the call fail.
    explicit SystemRandomSource(GetRandomFunction function = nullptr);

    uint32_t next() override;

private:
    GetRandomFunction _function;
};

}  // namespace vorlan
