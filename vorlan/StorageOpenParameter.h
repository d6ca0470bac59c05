// How much an open repairs before it lets the storage be used.
#pragma once

#include <cstdint>

namespace vorlan {

struct StorageOpenParameter {
    // Only the corruption check: a storage that fails it is not opened. File storages open so.
    static constexpr int32_t Check = 0;
    // Roll the journal back and repair the chains.
    static constexpr int32_t Correct = 1;
    // As Correct, then rebuild what the indexes lack from the newer records.
    static constexpr int32_t Recover = 2;
};

struct VorlanAbility {
    static constexpr int32_t Journaling = 1;
};

}  // namespace vorlan
