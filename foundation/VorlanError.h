// The codes of VorlanException. Values not listed print "Unknown exception".
#pragma once

#include <cstdint>

namespace vorlan {

struct VorlanError {
    static constexpr int32_t WriteError = 1;
    static constexpr int32_t StorageCorrupted = 11;
    static constexpr int32_t OverwriteError = 12;
    static constexpr int32_t JournalError = 13;
    static constexpr int32_t PageLinkError = 14;
    static constexpr int32_t PageLoadError = 15;
    static constexpr int32_t MediaIdError = 16;
    static constexpr int32_t BadPageFull = 17;
    static constexpr int32_t NotEnoughSpace = 21;
    static constexpr int32_t RepositoryMismatch = 22;
    static constexpr int32_t InvalidStorage = 23;
    static constexpr int32_t PageOverwritten = 24;

    // The message text of a code.
    static const char* message(int32_t code) noexcept;
};

}  // namespace vorlan
