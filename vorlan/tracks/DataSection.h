// The data records of one recording section as the data index knows them: where the first one
// lies, the item IDs at both ends, how many there are and the channels they carry. A section's
// records may be indexed in several runs (one per flush); merged they give this summary.
#pragma once

#include <cstdint>

#include "foundation/DateTime.h"
#include "vorlan/pager/PagePosition.h"

namespace vorlan {

struct DataSection {
    uint32_t sectionID = 0;
    PagePosition first;      // of the first data record
    uint64_t firstID = 0;
    uint64_t lastID = 0;
    uint32_t lastPage = 0;   // the data page that holds the last record
    uint32_t count = 0;
    uint32_t mask = 0;       // channels of the records, ORed
    DateTime firstTime;

    // Takes in a later run of the same section.
    void merge(const DataSection& later) {
        lastID = later.lastID;
        lastPage = later.lastPage;
        count += later.count;
        mask |= later.mask;
    }

    bool operator==(const DataSection&) const = default;
};

}  // namespace vorlan
