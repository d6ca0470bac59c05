/*
 * Maintains the data index: update gathers consecutive data records of one section into a pending
 * run, writePending stores it as one index record, and add merges it into the per-section
 * summaries and moves the last indexed ID and page. rebuild reads all index records back after
 * init or a tail truncation, and catchUp feeds newer data records through update. `_sectionMutex`
 * guards the summaries and the pending run, but is not held during the track write.
 */
#include "vorlan/tracks/DataIndexTrack.h"

#include <algorithm>

#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/DataTrack.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {

// Index values of a run record: section ID, first record's page and offset, record count, last
// record's ID (low and high word), and the data page of the last record. The record's own ID,
// mask and time are those of the run's first record (mask: of all its records).
DataIndexElement DataIndexTrack::encode(const DataSection& run) {
    DataIndexElement record;
    record.setMediaID(run.firstID);
    record.setMask(BitMask32(run.mask));
    record.setDateTime(run.firstTime);
    // Slot 6 is written as 0 and decode ignores it; the 64-bit last ID goes low word first, so
    // 0x100000005 stores 5 in slot 4 and 1 in slot 5.
    record.setIndexValues({run.sectionID, run.first.pageNumber(), run.first.offset(), run.count,
                           static_cast<uint32_t>(run.lastID & 0xFFFFFFFFu),
                           static_cast<uint32_t>(run.lastID >> 32), 0, run.lastPage});
    return record;
}

DataSection DataIndexTrack::decode(const DataIndexElement& record) {
    const DataIndexElement::IndexValues& values = record.indexValues();
    DataSection run;
    run.sectionID = values[0];
    run.first = PagePosition(values[1], values[2]);
    run.firstID = record.mediaID();
    run.count = values[3];
    run.lastID = (uint64_t{values[5]} << 32) | values[4];
    run.lastPage = values[7];
    run.mask = record.mask().value();
    run.firstTime = record.dateTime();
    return run;
}

// Callers hold `_sectionMutex`. Runs must come in track order, since merge takes `run` as the
// later one and extends the last ID and page with it.
void DataIndexTrack::add(std::map<uint32_t, DataSection>& sections, const DataSection& run) {
    auto found = sections.find(run.sectionID);
    if (found == sections.end()) {
        sections.emplace(run.sectionID, run);
    } else {
        found->second.merge(run);
    }
    if (run.lastID >= _lastIndexedID) {
        _lastIndexedID = run.lastID;
        _lastIndexedPage = run.lastPage;
    }
    // A relaxed read is enough: every store to `_lastSectionID` is made with `_sectionMutex` held,
    // so no other store can slip in between.
    if (run.sectionID > _lastSectionID.load(std::memory_order_relaxed)) {
        _lastSectionID.store(run.sectionID, std::memory_order_release);
    }
}

void DataIndexTrack::update(const DataElement& record, const PagePosition& at) {
    {
        MutexLock lock(_sectionMutex);
        // Same section: the run grows in memory only, with no track write; a third record of mask
        // 0x4 on a run of mask 0x3 gives count 3, mask 0x7.
        if (_pending && _pending->sectionID == record.sectionID()) {
            _pending->lastID = record.mediaID();
            _pending->lastPage = at.pageNumber();
            ++_pending->count;
            _pending->mask |= record.mask().value();
            return;
        }
    }
    // Another section, or no run yet: the old run is written first, so index records keep
    // data-track order; if that write throws, this record joins no run.
    writePending();
    DataSection run;
    run.sectionID = record.sectionID();
    run.first = at;
    run.firstID = record.mediaID();
    run.lastID = record.mediaID();
    run.lastPage = at.pageNumber();
    run.count = 1;
    run.mask = record.mask().value();
    run.firstTime = record.dateTime();
    MutexLock lock(_sectionMutex);
    _pending = run;
    if (run.sectionID > _lastSectionID.load(std::memory_order_relaxed)) {
        _lastSectionID.store(run.sectionID, std::memory_order_release);
    }
}

void DataIndexTrack::writePending() {
    std::optional<DataSection> run;
    {
        MutexLock lock(_sectionMutex);
        run = _pending;
    }
    if (!run) return;
    DataIndexElement record = encode(*run);
    PagePosition at;
    // Should the write fail, the run stays pending and the next flush tries again.
    Track::write(at, record);
    MutexLock lock(_sectionMutex);
    // The run joins the summaries and the last indexed ID only once its record is in the track.
    add(_sections, *run);
    _pending.reset();
}

uint32_t DataIndexTrack::pendingRecords() {
    MutexLock lock(_sectionMutex);
    return _pending ? 1 : 0;
}

void DataIndexTrack::catchUp(DataTrack& data) {
    if (data.isEmpty() || storage() == nullptr) return;
    TrackIterator iterator(*storage(), PageType::Data);
    // From the page of the last indexed record; when that page is gone, from the beginning.
    bool more = _lastIndexedPage != 0 && iterator.seek(PagePosition(_lastIndexedPage, Page::IndexData));
    if (!more) more = iterator.first();
    DataElement record;
    // recordBound caps the number of steps, so the walk ends even if the iterator keeps finding
    // records.
    const uint64_t steps = data.recordBound();
    for (uint64_t step = 0; more && step < steps; more = iterator.next(), ++step) {
        if (!iterator.read(record)) break;
        // Records up to the last indexed ID are already indexed; later ones go through update in
        // track order, forming the pending run again.
        if (record.mediaID() > _lastIndexedID) update(record, iterator.position());
    }
}

void DataIndexTrack::afterDataCut(DataTrack& data, uint64_t before) {
    std::optional<DataSection> pending;
    {
        MutexLock lock(_sectionMutex);
        pending = _pending;
    }
    // A run whose first ID is at or above `before` lost no records. With a run of IDs 100..180 and
    // `before` 150, the walk below counts the surviving 150..180 afresh.
    if (!pending || pending->firstID >= before || storage() == nullptr) return;
    std::optional<DataSection> left;
    if (!data.isEmpty()) {
        TrackIterator iterator(*storage(), PageType::Data);
        DataElement record;
        const uint64_t steps = data.recordBound();
        bool more = iterator.first();
        for (uint64_t step = 0; more && step < steps; more = iterator.next(), ++step) {
            if (!iterator.read(record) || record.mediaID() > pending->lastID) break;
            if (record.sectionID() != pending->sectionID) continue;
            if (!left) {
                // The first surviving record of the section becomes the run's start; section and
                // last ID stay the old run's, while count, mask and last page are recounted.
                left = *pending;
                left->first = iterator.position();
                left->firstID = record.mediaID();
                left->firstTime = record.dateTime();
                left->count = 0;
                left->mask = 0;
            }
            ++left->count;
            left->mask |= record.mask().value();
            left->lastPage = iterator.position().pageNumber();
        }
    }
    MutexLock lock(_sectionMutex);
    // An empty `left` (empty data track, or none of the run left) drops the pending run.
    _pending = left;
}

void DataIndexTrack::forget() {
    MutexLock lock(_sectionMutex);
    _sections.clear();
    _pending.reset();
    _lastIndexedID = 0;
    _lastIndexedPage = 0;
    _lastSectionID.store(0, std::memory_order_release);
}

void DataIndexTrack::rebuild() {
    forget();
    if (storage() == nullptr || isEmpty()) return;
    std::map<uint32_t, DataSection> sections;
    TrackIterator iterator(*storage(), type());
    DataIndexElement record;
    const uint64_t steps = recordBound();
    uint64_t step = 0;
    // Held over the whole walk; the summaries are gathered in a local map and take `_sections`'
    // place at the end.
    MutexLock lock(_sectionMutex);
    for (bool more = iterator.first(); more && step < steps; more = iterator.next(), ++step) {
        if (!iterator.read(record)) break;
        add(sections, decode(record));
    }
    _sections = std::move(sections);
}

void DataIndexTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    Track::init(storage, writable, pageNumber);
    // Summaries come from index records only; data records written after the last flush are
    // indexed only when catchUp is called.
    rebuild();
}

bool DataIndexTrack::close(bool flush) {
    // forget runs before Track::close, so an unwritten pending run is dropped rather than written.
    forget();
    return Track::close(flush);
}

void DataIndexTrack::truncateAfter(uint64_t after, IRecordable& scratch) {
    Track::truncateAfter(after, scratch);
    rebuild();
}

void DataIndexTrack::clear() {
    Track::clear();
    forget();
}

void DataIndexTrack::overwrite(uint64_t before) {
    DataIndexElement scratch;
    if (!truncateBefore(before, scratch)) return;
    // The run being recorded is not in the track: it stays (the storage re-counts it once the
    // data track is cut too).
    std::optional<DataSection> pending;
    {
        MutexLock lock(_sectionMutex);
        pending = _pending;
    }
    rebuild();
    MutexLock lock(_sectionMutex);
    _pending = pending;
    // forget zeroed `_lastSectionID` and rebuild counts written runs only, so the restored run's
    // section is put back into it.
    if (pending && pending->sectionID > _lastSectionID.load(std::memory_order_relaxed)) {
        _lastSectionID.store(pending->sectionID, std::memory_order_release);
    }
}

std::optional<DataSection> DataIndexTrack::section(uint32_t sectionID) {
    MutexLock lock(_sectionMutex);
    std::optional<DataSection> result;
    auto found = _sections.find(sectionID);
    // The written summary and the pending run combine: counts 10 and 3 give 13, with the pending
    // run's last ID and page.
    if (found != _sections.end()) result = found->second;
    if (_pending && _pending->sectionID == sectionID) {
        if (result) {
            result->merge(*_pending);
        } else {
            result = _pending;
        }
    }
    return result;
}

bool DataIndexTrack::isOldestSection(uint32_t sectionID) {
    MutexLock lock(_sectionMutex);
    // With no runs the oldest is UINT32_MAX, so any section ID counts as oldest.
    uint32_t oldest = _pending ? _pending->sectionID : UINT32_MAX;
    if (!_sections.empty()) oldest = std::min(oldest, _sections.begin()->first);
    return sectionID <= oldest;
}

std::vector<DataSection> DataIndexTrack::sections() {
    MutexLock lock(_sectionMutex);
    std::map<uint32_t, DataSection> all = _sections;
    if (_pending) {
        auto found = all.find(_pending->sectionID);
        if (found == all.end()) {
            all.emplace(_pending->sectionID, *_pending);
        } else {
            found->second.merge(*_pending);
        }
    }
    std::vector<DataSection> result;
    for (const auto& [id, section] : all) result.push_back(section);
    return result;
}

}  // namespace vorlan
