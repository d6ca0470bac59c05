// What the pre-event track knows of one of its pages since it was opened: the IDs of the records
// that start in it, its own stamp and its neighbours with theirs, and how far the fate of its
// records is settled.
#pragma once

#include <cstdint>

namespace vorlan {

struct PreEventPage {
    uint64_t firstID = 0;
    uint64_t lastID = 0;
    uint32_t checksum = 0;
    uint32_t previous = 0;
    uint32_t next = 0;
    uint32_t previousChecksum = 0;
    uint32_t nextChecksum = 0;
    bool kept = false;       // an event claimed one of its records
    bool spilled = false;    // its last record continues in the next page
    bool complete = false;   // full, and the fate of its last record is settled
    bool full = false;       // no further record header fits
    bool committed = false;  // made part of the permanent recording by a timeline flush
};

}  // namespace vorlan
