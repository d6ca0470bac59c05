// A run of text-in records of one recording section, as the text-in track keeps it in memory:
// where the run starts and ends in the track and the item IDs at both ends.
#pragma once

#include <cstdint>

#include "vorlan/pager/PagePosition.h"

namespace vorlan {

struct TextInSection {
    uint32_t sectionID = 0;
    PagePosition first;
    PagePosition last;
    uint64_t firstID = 0;
    uint64_t lastID = 0;

    bool operator==(const TextInSection&) const = default;
};

}  // namespace vorlan
