// The data index ("DIDX"): one 64-byte record per run of data records of one recording section,
// saying where the run starts in the data track, the IDs at both ends and how many records it
// holds. The run being recorded stays in memory until a record of another section arrives or the
// storage flushes everything; a storage closed without that flush leaves data records behind the
// index, which the next open indexes again from the data track (catchUp).
//
// In memory the index keeps one summary per section (runs merged), guarded by its own mutex so
// that readers on other threads can ask where a section starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vorlan/records/DataElement.h"
#include "vorlan/records/DataIndexElement.h"
#include "vorlan/thread/Mutex.h"
#include "vorlan/tracks/DataSection.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class DataTrack;

class DataIndexTrack : public Track {
public:
    PageType type() const override { return PageType::DataIndex; }
    uint32_t itemSize() const override { return DataIndexElement::Size; }

    void clear() override;
    void overwrite(uint64_t before) override;
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;
    void truncateAfter(uint64_t after, IRecordable& scratch) override;

    // Takes a data record just written at `at` into the run of its section; a record of another
    // section first writes the run before it.
    void update(const DataElement& record, const PagePosition& at);
    // Writes the run being recorded, if any.
    void writePending();
    // Indexes the data records that lie after the last indexed one.
    void catchUp(DataTrack& data);
    // The newest data record the index holds or waits to write; 0 when none.
    uint64_t lastIndexedID() const { return _lastIndexedID; }
    // The data track lost its records below `before`: the run being recorded is counted again
    // from what is left of it (or forgotten when nothing is).
    void afterDataCut(DataTrack& data, uint64_t before);

    // The largest section ID the index has seen, written or not.
    uint32_t lastSectionID() const { return _lastSectionID.load(std::memory_order_acquire); }
    // The section's summary, the run being recorded included.
    std::optional<DataSection> section(uint32_t sectionID);
    std::vector<DataSection> sections();
    // No section before it is indexed. Records of a run whose index record went with the oldest
    // pages, while some of the run's records stayed, are no longer indexed: they lie before the
    // first indexed position, in this section or older ones.
    bool isOldestSection(uint32_t sectionID);
    // How many records the next update may write (the run before it): for the room check.
    uint32_t pendingRecords();

    static DataIndexElement encode(const DataSection& run);
    static DataSection decode(const DataIndexElement& record);

private:
    void rebuild();
    void forget();
    void add(std::map<uint32_t, DataSection>& sections, const DataSection& run);

    Mutex _sectionMutex;  // guards _sections and _pending: readers run on other threads
    std::map<uint32_t, DataSection> _sections;
    std::optional<DataSection> _pending;
    uint64_t _lastIndexedID = 0;
    uint32_t _lastIndexedPage = 0;
    std::atomic<uint32_t> _lastSectionID{0};
};

}  // namespace vorlan
