// Rebuilds what the indexes of a corrected storage lack after an interruption: timeline records
// for the media, text-in and data records newer than the newest timeline record, recording table
// entries for the timeline records newer than its newest entry, and the data index from the data
// track. Everything goes through the storage's own write paths (the timeline write also feeds the
// recording table), so a rebuilt index is what recording the same records would have made.
// Ends with the storage's full flush: the recording that was interrupted is closed by a stop entry.
//
// Runs inside open, on a storage whose tracks are initialised. Failures of a step are reported and
// do not fail the open.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vorlan/pager/PagePosition.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {

class Storage;

class StorageRecoverer {
public:
    using Reporter = std::function<void(const char*)>;

    StorageRecoverer(Storage& storage, Reporter report);

    void recover();
    // Timeline records rebuilt by the last recover.
    uint32_t recoveredTimelineRecords() const { return _recovered; }

private:
    struct Newer {
        uint64_t id;
        PageType type;
        PagePosition at;
    };
    void recoverRecordingTable();
    void recoverTimeline();
    void recoverDataIndex();
    // Appends the records of `type` with IDs above `after`, oldest first.
    void collectNewer(const PageType& type, uint64_t after, std::vector<Newer>& out);
    uint64_t lastTimelineID();
    // Whether indexing one more record can take its pages without making the storage overwrite.
    bool hasRoomToIndex();
    // Drops the oldest media pages until the frames in `newer` fit with their index.
    void makeRoomForIndex(std::vector<Newer>& newer);

    Storage& _storage;
    Reporter _report;
    uint32_t _recovered = 0;
};

}  // namespace vorlan
