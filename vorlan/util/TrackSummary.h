// What one track holds, as far as a walk of its chain got: pages, records, the item IDs and the
// times of its first and last record.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/DateTime.h"
#include "vorlan/pager/PageType.h"
#include "vorlan/util/StorageFault.h"

namespace vorlan {

struct TrackSummary {
    PageType type;
    uint32_t pageCount = 0;
    uint64_t recordCount = 0;
    // 0 when the track holds no record.
    uint64_t firstItemID = 0;
    uint64_t lastItemID = 0;
    // Unset when the track holds no record, or records of a kind that carries no time.
    DateTime firstDateTime;
    DateTime lastDateTime;
    // Why the walk stopped before the last page the track list names; the counts then cover
    // the pages before it.
    std::optional<StorageFault> stoppedBy;
};

}  // namespace vorlan
