// The data track ("DATA"): 128-byte data records, each with the recording section it was written
// in. The storage asks it for the time and section of its last record, to start a new section
// when data arrive with a time before the last; readers collect a section's records from where
// the data index says the section starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/Interval.h"
#include "vorlan/records/DataElement.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class DataTrack : public Track {
public:
    PageType type() const override { return PageType::Data; }
    uint32_t itemSize() const override { return DataElement::Size; }

    void overwrite(uint64_t before) override;
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;
    void truncateAfter(uint64_t after, IRecordable& scratch) override;
    // `record` must be a DataElement.
    void write(PagePosition& out, IRecordable& record) override;

    // The writer's view of its last record.
    bool hasLast() const { return _hasLast; }
    const DateTime& lastDateTime() const { return _lastTime; }
    uint32_t lastSectionID() const { return _lastSectionID; }

    // The records of `sectionID` whose time lies in `interval` (an unset bound is open), at most
    // `limit`, read forward from `start` (a record at or before the section's first; null: the
    // track's first record). Section IDs never decrease along the track, so the walk ends at the
    // first record of a later section.
    std::vector<DataElement> elements(uint32_t sectionID, const Interval& interval, const PagePosition& start,
                                      size_t limit);

private:
    void readLast();
    void forgetLast();

    bool _hasLast = false;
    DateTime _lastTime;
    uint32_t _lastSectionID = 0;
};

}  // namespace vorlan
