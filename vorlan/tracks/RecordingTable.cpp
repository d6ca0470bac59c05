/*
 * Turns the timeline records passed to update() into recording-table entries and keeps an
 * in-memory index of sections over them. Records of one second merge into a pending entry, which
 * closePending writes when the mask, the day or the timeline page changes. A gap of more than one
 * second, stop() or a clock that goes back may add a stop entry, and going back also opens a new
 * section ID. Each write updates the section map under _sectionMutex; init rebuilds that map by
 * reading the table, and overwrite trims it. Lookups take a start position from the map under the
 * mutex, then walk the table outside it with scan().
 */
#include "vorlan/tracks/RecordingTable.h"

#include <algorithm>

#include "foundation/FormatableBuffer.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

void traceEntry(const char* what, const RecordingTableElement& entry) {
    FormatableBuffer<256> line;
    line.append("%s", what);
    line.append(entry.dateTime());
    line.append(" mask=%u section=%u timeline=(%u, %u) id=%llu", entry.mask().value(), entry.sectionID(),
                entry.timelinePos().pageNumber(), entry.timelinePos().offset(),
                static_cast<unsigned long long>(entry.mediaID()));
    trace("%s\n", line.text());
}

bool sameTimelinePage(const RecordingTableElement& a, const RecordingTableElement& b) {
    return a.timelinePos().pageNumber() == b.timelinePos().pageNumber();
}

}  // namespace

// Clears all in-memory writer state and the section map; init and close both start from here, so
// no state from the previously opened storage remains.
void RecordingTable::resetMemory() {
    _pending = RecordingTableElement();
    _pendingDateTime = DateTime::Unset;
    _lastSeenDateTime = DateTime::Unset;
    _lastWritten = RecordingTableElement();
    _lastWrittenPosition = PagePosition();
    _latestTimelinePosition = PagePosition();
    _lastSectionID = 0;
    _updatedSinceInit = false;
    MutexLock lock(_sectionMutex);
    _sections.clear();
}

void RecordingTable::init(Storage* storage, bool writable, uint32_t pageNumber) {
    resetMemory();
    Track::init(storage, writable, pageNumber);
    // Only a track opened at a nonzero page is read back into sections.
    if (pageNumber != 0) rebuildSections();
}

bool RecordingTable::close(bool flush) {
    resetMemory();
    return Track::close(flush);
}

void RecordingTable::rebuildSections() {
    TrackIterator records(*_storage, type());
    if (!records.first()) return;
    // Caps the walk at recordBound() steps, so it ends even if next() never fails.
    const uint64_t bound = recordBound();
    RecordingTableElement entry;
    bool any = false;
    for (uint64_t steps = 0; steps < bound && records.isValid(); ++steps) {
        const PagePosition at = records.position();
        if (records.read(entry)) {
            bool known = false;
            {
                MutexLock lock(_sectionMutex);
                auto found = _sections.find(entry.sectionID());
                if (found != _sections.end()) {
                    found->second.update(entry, at);
                    known = true;
                }
            }
            // The first readable entry of a section ID creates that section; createSectionWithLast
            // reads the entry's timeline record and raises when that read fails.
            if (!known) {
                try {
                    createSectionWithLast(entry, at, at.pageNumber());
                } catch (const VorlanException&) {
                    // An entry whose timeline record is gone says nothing trustworthy; the
                    // section is built from its next readable entry.
                    trace("RecordingTable: entry at (%u, %u) names no timeline record\n", at.pageNumber(),
                          at.offset());
                    if (!records.next()) break;
                    continue;
                }
            }
            // The last readable entry leaves the writer state as if it had just been written, so
            // the next write links back to it and compares its mask with it.
            _lastWritten = entry;
            _lastWrittenPosition = at;
            _lastSeenDateTime = entry.dateTime();
            _latestTimelinePosition = entry.timelinePos();
            // The newest section ID is the largest one seen, not the one read last.
            _lastSectionID = any ? std::max(_lastSectionID.load(), entry.sectionID()) : entry.sectionID();
            any = true;
        }
        if (!records.next()) break;
    }
    {
        MutexLock lock(_sectionMutex);
        for (const auto& [id, section] : _sections) {
            const PagePosition last = section.lastPosition();
            trace("COMPLT: (%u, %u) [%u]\n", last.pageNumber(), last.offset(), id);
        }
    }
    dumpSections();
    // Frames after the last entry (a storage closed without its final stop entry) still count
    // when deciding whether time went back.
    TrackIterator timeline(*_storage, PageType::Timeline);
    TimelineElement newest;
    // The timeline's last record moves _latestTimelinePosition even when that record is not newer
    // than the last entry.
    if (timeline.last() && timeline.read(newest)) {
        if (newest.dateTime() > _lastSeenDateTime) _lastSeenDateTime = newest.dateTime();
        _latestTimelinePosition = timeline.position();
    }
}

void RecordingTable::createSectionWithLast(const RecordingTableElement& element, const PagePosition& last,
                                           uint32_t number) {
    TrackIterator timeline(*_storage, PageType::Timeline);
    TimelineElement record;
    const PagePosition& at = element.timelinePos();
    // The entry's timeline position must fall on a record boundary of a timeline page: IndexData
    // plus a whole number of TimelineElement::Size.
    const bool aligned =
        at.offset() >= Page::IndexData && (at.offset() - Page::IndexData) % TimelineElement::Size == 0;
    if (!aligned || !timeline.seek(at) || !timeline.read(record)) THROW_VORLAN(VorlanError::StorageCorrupted);
    // The section starts with the time and item ID of the timeline record the entry points to, but
    // at the entry's own table position.
    RecordingTableElement first = element;
    first.setDateTime(record.dateTime());
    first.setMediaID(record.mediaID());
    trace("CREATE: (%u, %u) [%u]\n", last.pageNumber(), last.offset(), number);
    MutexLock lock(_sectionMutex);
    // insert_or_assign replaces any existing section with this ID.
    _sections.insert_or_assign(element.sectionID(), RecordingSection(first, last, number));
}

bool RecordingTable::isGap(const DateTime& dateTime) const {
    // A gap means the recording was running (the last written mask is not zero) and the new time
    // is more than one second past the pending second. With pending at 10:00:00, a record at
    // 10:00:02 is a gap and one at 10:00:01 is not.
    return _lastWritten.mask().value() != 0 && dateTime > _pendingDateTime &&
           dateTime.secondsSince(_pendingDateTime) > 1;
}

void RecordingTable::update(const TimelineElement& indexed, const PagePosition& at) {
    const DateTime& when = indexed.dateTime();
    _updatedSinceInit = true;
    if (_lastSeenDateTime.isSet()) {
        // The clock went back if the time is earlier than the last one seen, or equal to the time
        // of a stop entry just written at that time. Either way, the following records go to a new
        // section.
        const bool wentBack =
            when < _lastSeenDateTime || (when == _lastSeenDateTime && _lastWritten.mask().value() == 0 &&
                                         _lastWritten.dateTime() == _lastSeenDateTime);
        // newSection clears _pendingDateTime, so the pending branch below is skipped and a fresh
        // pending entry starts in the new section.
        if (wentBack) newSection(_lastSectionID + 1);
    }
    _lastSeenDateTime = when;
    if (_pendingDateTime.isSet()) {
        // Records of the same second merge into the pending entry: their channel masks are ORed,
        // and only the latest timeline position moves.
        if (when == _pendingDateTime) {
            _pending.setMask(BitMask32(_pending.mask().value() | indexed.mask().value()));
            _latestTimelinePosition = at;
            return;
        }
        closePending(indexed);
    }
    // The new pending entry links back to the last written entry and carries that entry's mask as
    // its second mask.
    _pending = RecordingTableElement();
    _pending.setDateTime(when);
    _pending.setMask(indexed.mask());
    _pending.setMediaID(indexed.mediaID());
    _pending.setTimelinePos(at);
    _pending.setSectionID(_lastSectionID);
    _pending.setPreviousPosition(_lastWrittenPosition);
    _pending.setSecondMask(_lastWritten.mask());
    _pendingDateTime = when;
    _latestTimelinePosition = at;
}

void RecordingTable::closePending(const TimelineElement& indexed) {
    const DateTime& when = indexed.dateTime();
    // The pending entry is written when its mask differs from the last written one, or when only
    // the day changes and no gap follows. It is written as continuous when it indexes another
    // timeline page. Otherwise nothing is written for it.
    if (!(_pending.mask() == _lastWritten.mask())) {
        traceEntry("WRITE RESERVED: ", _pending);
        write(_pending, false);
    } else if (!(_pending.dateTime().date() == when.date()) && !isGap(when)) {
        traceEntry("WRITE END OF DATE: ", _pending);
        traceEntry("WRITE RESERVED: ", _pending);
        write(_pending, false);
    } else if (!sameTimelinePage(_pending, _lastWritten)) {
        traceEntry("WRITE CONTINUOUS: ", _pending);
        write(_pending, true);
    }
    // Asked again: the entry just written may have made the last written mask non-zero.
    if (isGap(when)) writeStopEntry();
}

void RecordingTable::write(RecordingTableElement& element, bool continuous) {
    // A copy: making room for the append may overwrite old recording and reset the pending entry
    // that `element` may be.
    RecordingTableElement entry = element;
    // This is 0 when the track has no page yet; a new section's number is this page number, not
    // the page the entry lands on.
    const uint32_t before = currentPage() != nullptr ? currentPage()->pageNumber() : 0;
    PagePosition at;
    Track::write(at, entry);
    if (before != 0 && at.pageNumber() != before) {
        trace("Recording Table Page Changed FROM %u TO %u\n", before, at.pageNumber());
    }
    bool isNew = false;
    {
        MutexLock lock(_sectionMutex);
        auto found = _sections.find(entry.sectionID());
        if (found == _sections.end()) {
            _sections.emplace(entry.sectionID(), RecordingSection(entry, at, before));
            isNew = true;
        } else {
            found->second.update(entry, at);
        }
    }
    // A continuous entry on the same page as the last written one leaves _lastWrittenPosition
    // alone, so later back links still point at the earlier entry on that page.
    if (!continuous || at.pageNumber() != _lastWrittenPosition.pageNumber()) _lastWrittenPosition = at;
    _lastWritten = entry;
    // Outside the section mutex: the storage mutex is never taken after the table's.
    if (isNew) _storage->recordingSectionChanged(entry.sectionID());
}

void RecordingTable::writeStopEntry() {
    // Nothing is written for an empty table, or when the last written entry is already a stop
    // entry (mask 0).
    if (isEmpty() || _lastWritten.mask().value() == 0) return;
    RecordingTableElement stop;
    // The stop entry is dated at the pending second when one is open, else at the last time seen.
    // It repeats the last written entry's item ID and points at the newest timeline position.
    stop.setDateTime(_pendingDateTime.isSet() ? _pendingDateTime : _lastSeenDateTime);
    stop.setMask(BitMask32(0));
    stop.setSectionID(_lastSectionID);
    stop.setTimelinePos(_latestTimelinePosition);
    stop.setMediaID(_lastWritten.mediaID());
    stop.setPreviousPosition(_lastWrittenPosition);
    stop.setSecondMask(_lastWritten.mask());
    trace("WRITE STOP\n");
    write(stop, false);
}

void RecordingTable::stop() {
    if (!_updatedSinceInit) return;
    // Unlike closePending, a change of day alone does not write the pending entry here.
    if (_pendingDateTime.isSet() &&
        (!(_pending.mask() == _lastWritten.mask()) || !sameTimelinePage(_pending, _lastWritten))) {
        traceEntry("WRITE RESERVED: ", _pending);
        write(_pending, false);
    }
    // This runs before _pendingDateTime is cleared, because the stop entry takes its date from it.
    writeStopEntry();
    // The pending second is represented now; its DateTime lives on in _lastSeenDateTime.
    _pending = RecordingTableElement();
    _pendingDateTime = DateTime::Unset;
}

void RecordingTable::newSection(uint32_t sectionID) {
    if (_pendingDateTime.isSet() &&
        (!(_pending.mask() == _lastWritten.mask()) || !sameTimelinePage(_pending, _lastWritten))) {
        traceEntry("WRITE RESERVED: ", _pending);
        write(_pending, false);
    }
    // _pending is cleared before the stop entry is written, but _pendingDateTime only after it,
    // because the stop entry is dated from _pendingDateTime.
    _pending = RecordingTableElement();
    writeStopEntry();
    _pendingDateTime = DateTime::Unset;
    // Forgetting the last written entry makes a nonzero-masked first pending entry of the new
    // section differ in mask, so it gets written. It also keeps isGap false until then.
    _lastWritten = RecordingTableElement();
    _lastSectionID = sectionID;
}

void RecordingTable::overwrite(uint64_t before) {
    RecordingTableElement scratch;
    // Trims the table itself through truncateBefore; the record it fills in is not used.
    truncateBefore(before, scratch);
    // The pending entry's first frame is gone with the timeline's front: it cannot be written.
    if (_pendingDateTime.isSet() && _pending.mediaID() < before) {
        _pending = RecordingTableElement();
        _pendingDateTime = DateTime::Unset;
    }
    if (isEmpty()) {
        // A back link or comparison with a record that is gone would mislead.
        _lastWritten = RecordingTableElement();
        _lastWrittenPosition = PagePosition();
    }
    TrackIterator timeline(*_storage, PageType::Timeline);
    TimelineElement oldest;
    // The oldest readable timeline record bounds the intervals; when none can be read, the
    // intervals are left as they are.
    const bool haveOldest = timeline.first() && timeline.read(oldest);
    MutexLock lock(_sectionMutex);
    // Dates are cut first: they raise when nothing of the section survives, and the section is
    // then erased without its intervals or spans being touched.
    for (auto it = _sections.begin(); it != _sections.end();) {
        try {
            it->second.truncateRecordingDatesBefore(before);
            if (haveOldest) it->second.truncateRecordingIntervalsBefore(oldest.dateTime());
            it->second.truncateSpansBefore(before);
            ++it;
        } catch (const VorlanException&) {
            // The whole section was overwritten.
            it = _sections.erase(it);
        }
    }
}

std::optional<RecordingSection> RecordingTable::recordingSectionBySectionID(uint32_t sectionID) {
    trace("[%s,%s,%d]  lastSectionID : %u, _lastSectionID : %u\n", "RecordingTable", __func__, __LINE__,
          sectionID, _lastSectionID.load());
    // Returns a copy taken under the mutex, or nullopt for an unknown ID.
    MutexLock lock(_sectionMutex);
    auto found = _sections.find(sectionID);
    if (found == _sections.end()) return std::nullopt;
    return found->second;
}

// Summaries are copied under the mutex, in ascending section ID order.
std::vector<RecordingDataSection> RecordingTable::sections() {
    MutexLock lock(_sectionMutex);
    std::vector<RecordingDataSection> result;
    result.reserve(_sections.size());
    for (const auto& [id, section] : _sections) result.push_back(section.summary());
    return result;
}

void RecordingTable::dumpSections() {
    MutexLock lock(_sectionMutex);
    trace("[Section Info]\n");
    if (_sections.empty()) trace(" No Section\n");
    for (const auto& [id, section] : _sections) section.dump();
}

template <typename Accept>
bool RecordingTable::scan(PagePosition from, bool forward, RecordingTableElement& out, Accept accept) {
    // Returns false without a storage or a start position; `out` then holds nothing read.
    if (_storage == nullptr || from.isNull()) return false;
    std::unique_ptr<Page> page = newPage();
    bool found = false;
    // Only a forward scan falls back, starting at the record the track iterator finds first; a
    // backward scan whose start cannot be read finds nothing.
    if (!read(*page, from, out)) {
        // The section's first record was cut from the front of its page: start at the page's
        // first surviving record.
        TrackIterator records(*_storage, type());
        if (!forward || !records.first() || !read(*page, records.position(), out)) {
            page->release();
            return false;
        }
        from = records.position();
    }
    // At most recordBound() records are tested. On true, `out` is the accepted entry; on false, it
    // is the last one read.
    const uint64_t bound = recordBound();
    for (uint64_t steps = 0; steps < bound; ++steps) {
        if (accept(out)) {
            found = true;
            break;
        }
        if (!(forward ? next(*page, from, out) : previous(*page, from, out))) break;
    }
    page->release();
    return found;
}

bool RecordingTable::firstEntryAfter(uint64_t after, uint32_t sectionID, uint32_t channels,
                                     const Interval& query, RecordingTableElement& out, bool nonStopOnly) {
    PagePosition start;
    {
        MutexLock lock(_sectionMutex);
        for (const auto& [id, section] : _sections) {
            // Sections are tried in ascending ID order, and the first one that matches and has an
            // item past `after` gives the start. The scan then runs on past that section's end.
            if (section.lastMediaID() <= after || !section.matches(sectionID, channels, query)) continue;
            start = section.firstPosition();
            break;
        }
    }
    // Read outside the section mutex: the writer takes it while it holds the storage's.
    return scan(start, true, out, [&](const RecordingTableElement& entry) {
        // Stop entries pass the channel test, so they are found unless nonStopOnly is set.
        const uint32_t mask = entry.mask().value();
        return (mask == 0 || (mask & channels) != 0) && entry.mediaID() > after &&
               (!nonStopOnly || mask != 0);
    });
}

bool RecordingTable::lastEntryBefore(uint64_t before, uint32_t sectionID, uint32_t channels,
                                     const Interval& query, RecordingTableElement& out, bool nonStopOnly) {
    PagePosition start;
    {
        MutexLock lock(_sectionMutex);
        // Sections are tried in descending ID order; the first matching one with an item below
        // `before` gives its last record, which is scanned backward from.
        for (auto it = _sections.rbegin(); it != _sections.rend(); ++it) {
            if (it->second.firstMediaID() >= before || !it->second.matches(sectionID, channels, query))
                continue;
            start = it->second.lastPosition();
            break;
        }
    }
    return scan(start, false, out, [&](const RecordingTableElement& entry) {
        const uint32_t mask = entry.mask().value();
        return (mask == 0 || (mask & channels) != 0) && entry.mediaID() < before &&
               (!nonStopOnly || mask != 0);
    });
}

bool RecordingTable::findTimelinePosition(uint32_t sectionID, uint32_t channels, const Interval& query,
                                          PagePosition& out) {
    out = PagePosition();
    // An empty or reversed query finds nothing.
    if (!(query.to() > query.from())) {
        trace("interval 'to' must be greater than 'from'\n");
        return false;
    }
    PagePosition start;
    {
        MutexLock lock(_sectionMutex);
        auto found = _sections.find(sectionID);
        if (found == _sections.end() || !found->second.matches(sectionID, channels, query)) return false;
        start = found->second.firstPosition();
    }
    // The section's entries are contiguous in the table: walk them while they are of the section
    // and begin before the query ends.
    PagePosition atOrBefore;
    PagePosition inside;
    RecordingTableElement entry;
    scan(start, true, entry, [&](const RecordingTableElement& e) {
        // The walk ends at the first entry outside the section or at or after query.to; every
        // other entry returns false and is only inspected.
        if (e.sectionID() != sectionID || !(e.dateTime() < query.to())) return true;
        // Keeps the latest matching entry at or before query.from and the first matching entry
        // after it; a stop at or before query.from forgets the former. For query [10:05, 10:10)
        // over entries at 10:00, a stop at 10:03 and an entry at 10:07, the result is 10:07's
        // timeline position.
        if (e.mask().value() == 0 && !(e.dateTime() > query.from())) {
            atOrBefore = PagePosition();  // the recording stopped before the query begins
        } else if ((e.mask().value() & channels) != 0) {
            if (!(e.dateTime() > query.from())) {
                atOrBefore = e.timelinePos();
            } else if (inside.isNull()) {
                inside = e.timelinePos();
            }
        }
        return false;
    });
    // An entry at or before the query start wins over one inside it; the scan's own return value
    // is not used.
    out = !atOrBefore.isNull() ? atOrBefore : inside;
    return !out.isNull();
}

bool RecordingTable::findEndPosition(uint32_t sectionID, uint32_t channels, const Interval& query,
                                     PagePosition& out, bool& beyond) {
    out = PagePosition();
    beyond = false;
    PagePosition start;
    {
        MutexLock lock(_sectionMutex);
        auto found = _sections.find(sectionID);
        if (found == _sections.end() || !found->second.matches(sectionID, channels, query)) return false;
        start = found->second.firstPosition();
    }
    RecordingTableElement entry;
    const bool bounded = scan(start, true, entry, [&](const RecordingTableElement& e) {
        // An entry of another section ends the walk only if its ID is higher; entries with lower
        // IDs are stepped over.
        if (e.sectionID() != sectionID) return e.sectionID() > sectionID;
        // Within the section, the walk ends at the first entry after query.to; an unset query.to
        // never ends it there.
        return query.to().isSet() && e.dateTime() > query.to();
    });
    // With nothing accepted, the section still counts as found: the call returns true with a null
    // position and `beyond` false.
    if (bounded) {
        out = entry.timelinePos();
        beyond = entry.sectionID() != sectionID;
    }
    return true;
}

}  // namespace vorlan
