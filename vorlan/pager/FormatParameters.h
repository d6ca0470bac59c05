// What the creator of a storage chooses when it formats one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/BitMask32.h"
#include "foundation/UniqueID.h"
#include "vorlan/pager/RecorderType.h"

namespace vorlan {

struct FormatParameters {
    static constexpr uint32_t DefaultPageSize = 524288;

    UniqueID repositoryID;
    uint32_t pageSize = DefaultPageSize;
    std::string description;
    RecorderType recorderType;
    BitMask32 flags;  // SuperBlockFlags; stored, never interpreted
    std::map<std::string, std::string> info;
    std::string name;
};

}  // namespace vorlan
