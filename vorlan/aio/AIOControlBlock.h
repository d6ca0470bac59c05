// One block transfer request.
#pragma once

#include <cstdint>

namespace vorlan {

// The handle must be valid and the operation must be Read or Write. Offset and length are counted
// in bytes.
struct AIOControlBlock {
    static constexpr int32_t Read = 1;
    static constexpr int32_t Write = 2;

    int handle = -1;
    int32_t operation = 0;
    void* buffer = nullptr;
    uint32_t reserved1 = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t reserved2 = 0;
};

}  // namespace vorlan
