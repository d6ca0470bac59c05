// Repairs a storage that an interrupted recording left behind, as open runs it before the
// storage is used: the journal is rolled back, every chain is made to start and end at pages that
// hold (FirstPageCorrector, LastPageCorrector), a frame cut off in its spill goes, and the tracks
// that index each other are cut back to a common end (TrackCorrector). With `full` the indexes
// are then rebuilt from the newer records (StorageRecoverer).
//
// The invariants it restores: every chain is linked both ways with matching stamps from the
// first page the track list names to the last, which links on to nothing; the item IDs of a
// track ascend; every record a page header announces can be read; a frame's payload ends in its
// page or in the next page of its chain; every timeline record names a record that its track
// still holds, and the recording table names no timeline record that is gone.
//
// Every line it reports goes to the storage log as "[CORRECTION] %s" and is kept in lines().
// Bound to one storage for one open.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "vorlan/pager/PagePosition.h"
#include "vorlan/pager/PageType.h"

namespace vorlan {

class Storage;
class TimelineElement;
class Track;
class TrackListItem;

class StorageCorrector {
public:
    explicit StorageCorrector(Storage& storage);
    virtual ~StorageCorrector();
    StorageCorrector(const StorageCorrector&) = delete;
    StorageCorrector& operator=(const StorageCorrector&) = delete;

    // The tracks that hold recording: every type but the free page list, the journal, the log
    // and the info track.
    static bool isDataTrack(const PageType& type);

    // Cuts every other track before the oldest record the timeline indexes; with an empty
    // timeline the pre-event track goes.
    virtual void correctBefore();
    // Cuts the timeline after its newest record whose indexed record is still in its track.
    virtual void correctTimelineAfterMedia();
    // Cuts the recording table, the pre-event track and the data index after the newest
    // timeline record.
    virtual void correctAfter();
    virtual void correctPreEvent();
    virtual void correctMedia();
    // Rebuilds the timeline, the recording table and the data index from the newer records.
    virtual void recover();
    // The whole correction; the tracks are initialised when it returns true. False when the
    // storage cannot be made sound (the reason is reported).
    virtual bool run(bool full);

    // Writes one line to the storage log, flushed.
    void report(const char* text);
    const std::vector<std::string>& lines() const { return _lines; }

private:
    bool hasNoRecording();
    bool correctChains();
    // The pages of the chains that timeline records may name, as they stand after correctChains.
    void collectChainPages();
    bool inChain(uint32_t pageNumber) const;
    // Whether the record a timeline record names is in its track.
    bool namesRecordThatIsThere(const TimelineElement& entry);
    // Cuts the last frame of a frame track when its payload runs on past the chain's end.
    void cutOverflowedFrame(Track& track);
    // Cuts the timeline's oldest records that name records their tracks no longer hold.
    void correctTimelineFront();
    // Makes a last recording table entry that stops a recording name `newest` (the newest
    // timeline record) when the timeline record it named is gone.
    void correctStopEntry(const PagePosition& newest);
    // Cuts the recording table's oldest entries that name no timeline record with their ID.
    void correctRecordingTableFront();
    // Sets the endian marker to the byte order the pages were written in, when it says the other.
    void correctByteOrder();
    // Gives the pages of the kinds read record by record the item size their records have.
    void restoreItemSizes();
    // When no track is left but pages of this format still hold records, renews the stamp.
    void forgetPagesOutsideTrackList();
    // Gives the allocator back the pages that no chain holds after the correction.
    void freeUnchainedPages();

    Storage& _storage;
    std::vector<std::string> _lines;
    std::unordered_set<uint32_t> _chainPages;
};

}  // namespace vorlan
