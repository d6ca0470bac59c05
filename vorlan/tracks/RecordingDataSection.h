// The summary of one recording section handed to readers: a value copied out of the recording
// table under its mutex, so a reader keeps it as long as it likes without holding any lock and
// without seeing later writes.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Date.h"
#include "foundation/DateTime.h"
#include "foundation/Interval.h"
#include "vorlan/pager/PagePosition.h"

namespace vorlan {

// One day of a section: the first and last item IDs recorded on it.
struct RecordingDate {
    Date date;
    uint64_t firstMediaID = 0;
    uint64_t lastMediaID = 0;

    bool operator==(const RecordingDate& other) const = default;
};

// One recording-table page holding records of a section: where the section's last record in it
// lies, and that record's DateTime and item ID.
struct RecordingSpan {
    uint32_t pageNumber = 0;
    uint32_t lastOffset = 0;
    DateTime dateTime;
    uint64_t mediaID = 0;

    bool operator==(const RecordingSpan& other) const = default;
};

class RecordingDataSection {
public:
    RecordingDataSection() = default;
    virtual ~RecordingDataSection();
    RecordingDataSection(const RecordingDataSection&) = default;
    RecordingDataSection& operator=(const RecordingDataSection&) = default;

    bool operator==(const RecordingDataSection& other) const;

    uint32_t sectionID = 0;
    // In the recording table: the section's first and last records.
    PagePosition firstPosition;
    PagePosition lastPosition;
    // In the timeline: where the section's first entry begins.
    PagePosition firstTimelinePosition;
    uint64_t firstMediaID = 0;
    uint64_t lastMediaID = 0;
    bool stopped = false;
    // The OR of the channel masks of the section's entries.
    uint32_t channelMask = 0;
    std::vector<RecordingSpan> spans;
    std::vector<RecordingDate> dates;
    std::vector<Interval> intervals;
};

}  // namespace vorlan
