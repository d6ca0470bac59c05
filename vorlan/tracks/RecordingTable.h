// The recording table ("RTBL"): a coarse, time-ordered index over the timeline. It divides the
// recording into sections (continuous runs, each with its own ID) and, within a section, writes
// one 64-byte entry whenever the set of recording channels changes, the day changes, the timeline
// moves to another page or the recording stops. Frames of the same second are gathered into one
// pending entry, which a frame of a later second closes; the newest second stays pending until
// then (or until the storage flushes everything).
//
// In memory the table keeps one RecordingSection per section ID, rebuilt from its records at init
// and dropped at close. The storage owns the table and drives it from its writer thread with the
// storage mutex held. The table's mutex guards the section map only: readers on other threads
// take it alone, and the writer never calls into the storage while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "foundation/DateTime.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/thread/Mutex.h"
#include "vorlan/tracks/RecordingDataSection.h"
#include "vorlan/tracks/RecordingSection.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class TimelineElement;

class RecordingTable : public Track {
public:
    PageType type() const override { return PageType::RecordingTable; }
    uint32_t itemSize() const override { return RecordingTableElement::Size; }

    void overwrite(uint64_t before) override;
    // Also rebuilds the sections from the records and restores the last section ID, the last
    // written entry and its position, so that recording goes on where it stopped.
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;
    using Track::write;

    // Takes in one video record the timeline indexed at `at`.
    void update(const TimelineElement& indexed, const PagePosition& at);
    // Appends one entry and takes it into its section; tells the storage when the section is new.
    void write(RecordingTableElement& element, bool continuous);
    // Writes the pending entry when it says something the last written one does not, then a stop
    // entry: what the storage does when it flushes everything.
    void stop();
    // Writes a stop entry for the current section ("WRITE STOP"), when there is anything to stop.
    void writeStopEntry();
    // Closes the current section and makes `sectionID` the current one.
    void newSection(uint32_t sectionID);

    // A copy of the section, or nothing when the table has no section of that ID.
    std::optional<RecordingSection> recordingSectionBySectionID(uint32_t sectionID);
    // Builds the section of `element` (an entry written at `last`) from the timeline record the
    // entry names, whose DateTime and item ID it takes. Raises VorlanException "Storage
    // corrupted" when that position holds no timeline record.
    void createSectionWithLast(const RecordingTableElement& element, const PagePosition& last,
                               uint32_t number);
    // Playback lookups. The first entry with an item ID above `after` (the last one below
    // `before`) of the lowest (highest) section that matches the query (RecordingSection::
    // matches) and lies beyond that ID, whose mask is 0 or shares a channel; stop entries are
    // skipped when `nonStopOnly`. False when there is none.
    bool firstEntryAfter(uint64_t after, uint32_t sectionID, uint32_t channels, const Interval& query,
                         RecordingTableElement& out, bool nonStopOnly);
    bool lastEntryBefore(uint64_t before, uint32_t sectionID, uint32_t channels, const Interval& query,
                         RecordingTableElement& out, bool nonStopOnly);
    // Where in the timeline the recording of `sectionID` on `channels` within `query` starts:
    // the last entry of the section at or before query.from, else its first entry inside the
    // query. Refuses an interval whose end is not after its start.
    bool findTimelinePosition(uint32_t sectionID, uint32_t channels, const Interval& query,
                              PagePosition& out);
    // Where a backward walk to the end of the recording of `sectionID` on `channels` within
    // `query` starts: the timeline position of the section's first entry that begins after
    // query.to, or of the next section's first entry (`beyond`: that record is not the
    // section's), or (0, 0) when the section's recording runs on to the newest entry. False when
    // the section does not match the query.
    bool findEndPosition(uint32_t sectionID, uint32_t channels, const Interval& query, PagePosition& out,
                         bool& beyond);

    // Summaries of every section, in ascending ID order.
    std::vector<RecordingDataSection> sections();
    // The section summary on the trace output.
    void dumpSections();

    uint32_t currentSectionID() const { return _lastSectionID; }
    bool hasPendingEntry() const { return _pendingDateTime.isSet(); }
    const RecordingTableElement& lastWritten() const { return _lastWritten; }

private:
    void resetMemory();
    void rebuildSections();
    // The rule that closes a pending entry when a record of another second arrives.
    void closePending(const TimelineElement& indexed);
    bool isGap(const DateTime& dateTime) const;
    // Reads entries from `from` forward (backward) on a private page buffer until `accept` takes
    // one; bounded by the number of records the storage can hold.
    template <typename Accept>
    bool scan(PagePosition from, bool forward, RecordingTableElement& out, Accept accept);

    RecordingTableElement _pending;
    DateTime _pendingDateTime;
    // The DateTime of the newest record taken in; it outlives the pending entry so that time
    // going back is seen also right after a stop and after a reopen.
    DateTime _lastSeenDateTime;
    RecordingTableElement _lastWritten;
    PagePosition _lastWrittenPosition;
    PagePosition _latestTimelinePosition;
    // Written by the writer only; atomic because readers ask for it without the writer's locks.
    std::atomic<uint32_t> _lastSectionID = 0;
    // Whether a record was taken in since init: a table that only reopened a storage has
    // nothing to stop.
    bool _updatedSinceInit = false;

    Mutex _sectionMutex;
    std::map<uint32_t, RecordingSection> _sections;
};

}  // namespace vorlan
