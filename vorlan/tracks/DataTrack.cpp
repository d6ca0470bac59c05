/*
 * Adds to the base track a cached view of the newest data record's time and section, set on each
 * write and re-read from the current page after init, tail truncation or a cut that empties the
 * track. elements walks forward from a start position, collecting one section's records.
 */
#include "vorlan/tracks/DataTrack.h"

#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {

void DataTrack::write(PagePosition& out, IRecordable& record) {
    // `out` is reset first, so a refused record leaves the caller a null position.
    out = PagePosition();
    const auto* data = dynamic_cast<const DataElement*>(&record);
    if (data == nullptr) THROW_VORLAN(VorlanError::WriteError);
    Track::write(out, record);
    _hasLast = true;
    _lastTime = data->dateTime();
    _lastSectionID = data->sectionID();
}

void DataTrack::forgetLast() {
    _hasLast = false;
    _lastTime = DateTime();
    _lastSectionID = 0;
}

void DataTrack::readLast() {
    forgetLast();
    Page* page = currentPage();
    // No page, page 0 or a page without records: the track has no last record and the view stays
    // cleared.
    if (page == nullptr || page->pageNumber() == 0 || page->itemCount() == 0) return;
    DataElement last;
    if (!readAt(*page, page->lastItemOffset(), last)) return;
    _hasLast = true;
    _lastTime = last.dateTime();
    _lastSectionID = last.sectionID();
}

void DataTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    Track::init(storage, writable, pageNumber);
    readLast();
}

bool DataTrack::close(bool flush) {
    forgetLast();
    return Track::close(flush);
}

void DataTrack::truncateAfter(uint64_t after, IRecordable& scratch) {
    Track::truncateAfter(after, scratch);
    readLast();
}

void DataTrack::overwrite(uint64_t before) {
    DataElement scratch;
    // Only a cut that empties the track removes the last record, so otherwise the cached view
    // still holds.
    if (truncateBefore(before, scratch) && isEmpty()) readLast();
}

std::vector<DataElement> DataTrack::elements(uint32_t sectionID, const Interval& interval,
                                             const PagePosition& start, size_t limit) {
    std::vector<DataElement> results;
    if (storage() == nullptr || limit == 0) return results;
    TrackIterator iterator(*storage(), type());
    // A start position whose page was reused since: from the beginning.
    bool more = !start.isNull() && iterator.seek(start);
    if (!more) more = iterator.first();
    DataElement record;
    const uint64_t steps = recordBound();
    for (uint64_t step = 0; more && step < steps; more = iterator.next(), ++step) {
        // A failed read also ends the walk, keeping what was found so far.
        if (!iterator.read(record) || record.sectionID() > sectionID) break;
        if (record.sectionID() != sectionID || !interval.includes(record.dateTime())) continue;
        results.push_back(record);
        if (results.size() >= limit) break;
    }
    return results;
}

}  // namespace vorlan
