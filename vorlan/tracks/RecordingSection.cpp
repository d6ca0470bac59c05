/*
 * Keeps one section's index current as recording-table entries arrive: the constructor seeds it
 * with the first entry, and every later entry goes through update(), which widens the channel mask
 * and extends the spans, days and intervals. After an overwrite the recording table calls the
 * three truncate methods to cut what the lost frames covered. The date and interval cuts raise
 * "Page overwritten" when nothing is left, and the table then erases the section. summary() copies
 * the whole state into a RecordingDataSection for readers.
 */
#include "vorlan/tracks/RecordingSection.h"

#include "foundation/FormatableBuffer.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/pager/Page.h"

namespace vorlan {

RecordingSection::RecordingSection(const RecordingTableElement& first, const PagePosition& at,
                                   uint32_t number)
    : _sectionID(first.sectionID()),
      _number(number),
      _firstPosition(at),
      _firstTimelinePosition(first.timelinePos()) {
    // Runs the first record through the same path as every later one, so the section starts with
    // one span, one day and one interval [t, t].
    update(first, at);
}

void RecordingSection::update(const RecordingTableElement& element, const PagePosition& at) {
    _channelMask |= element.mask().value();
    updateSpans(element, at);
    updateRecordingDates(element);
    updateLastRecordingInterval(element);
}

void RecordingSection::updateSpans(const RecordingTableElement& element, const PagePosition& at) {
    // Consecutive records on one page share a span that follows the newest of them, and a record
    // on another page starts a new span. Records at (5, 10), (5, 40) and (6, 10) give the spans
    // {5, 40} and {6, 10}.
    if (!_spans.empty() && _spans.back().pageNumber == at.pageNumber()) {
        RecordingSpan& span = _spans.back();
        span.lastOffset = at.offset();
        span.dateTime = element.dateTime();
        span.mediaID = element.mediaID();
        return;
    }
    _spans.push_back(RecordingSpan{at.pageNumber(), at.offset(), element.dateTime(), element.mediaID()});
}

void RecordingSection::updateRecordingDates(const RecordingTableElement& element) {
    const Date& date = element.dateTime().date();
    // A new day starts a date whose first and last IDs both equal the record's ID; a record on the
    // same day only moves the last ID.
    if (_recordingDates.empty() || !(_recordingDates.back().date == date)) {
        _recordingDates.push_back(RecordingDate{date, element.mediaID(), element.mediaID()});
        return;
    }
    RecordingDate& last = _recordingDates.back();
    if (last.lastMediaID == element.mediaID()) return;
    // An ID below the day's last ID is traced and is then still taken as the new last ID.
    if (element.mediaID() < last.lastMediaID) {
        trace("path : %s, _recordingDates.back().lastMediaID() = %lld, element.mediaID() = %lld\n",
              "RecordingSection::updateRecordingDates", static_cast<long long>(last.lastMediaID),
              static_cast<long long>(element.mediaID()));
    }
    last.lastMediaID = element.mediaID();
}

void RecordingSection::updateLastRecordingInterval(const RecordingTableElement& element) {
    trace("RecordingSection::updateLastRecordingInterval : %u\n", _sectionID);
    // A zero mask marks a stop entry. Entries at 10:00 and 10:05, a stop at 10:07 and an entry at
    // 10:20 give the intervals [10:00, 10:07] and [10:20, 10:20], with the section not stopped.
    const bool stopEntry = element.mask().value() == 0;
    if (_recordingIntervals.empty()) {
        _recordingIntervals.emplace_back(element.dateTime(), element.dateTime());
        _stopped = stopEntry;
    } else if (_stopped) {
        _recordingIntervals.emplace_back(element.dateTime(), element.dateTime());
        _stopped = false;
    } else {
        _recordingIntervals.back() = Interval(_recordingIntervals.back().from(), element.dateTime());
        _stopped = stopEntry;
    }
    trace("%s\n", _stopped ? "stopped" : "continue");
}

void RecordingSection::truncateRecordingDatesBefore(uint64_t before) {
    if (_recordingDates.empty()) {
        trace("before = %llu, 1.Dates.size = 0\n", static_cast<unsigned long long>(before));
        THROW_VORLAN(VorlanError::PageOverwritten);
    }
    // Drops the leading days whose last ID lies below `before`, then clamps the first surviving
    // day's first ID. Days 1..50 and 51..90 with before 60 leave one day, 60..90.
    size_t gone = 0;
    while (gone < _recordingDates.size() && _recordingDates[gone].lastMediaID < before) ++gone;
    _recordingDates.erase(_recordingDates.begin(),
                          _recordingDates.begin() + static_cast<std::ptrdiff_t>(gone));
    if (_recordingDates.empty()) {
        trace("before = %llu, 2.Dates.size = 0\n", static_cast<unsigned long long>(before));
        THROW_VORLAN(VorlanError::PageOverwritten);
    }
    if (_recordingDates.front().firstMediaID < before) _recordingDates.front().firstMediaID = before;
}

void RecordingSection::truncateRecordingIntervalsBefore(const DateTime& before) {
    if (_recordingIntervals.empty()) {
        trace("1.Intervals.size == 0\n");
        THROW_VORLAN(VorlanError::PageOverwritten);
    }
    size_t gone = 0;
    while (gone < _recordingIntervals.size() && _recordingIntervals[gone].to() < before) ++gone;
    _recordingIntervals.erase(_recordingIntervals.begin(),
                              _recordingIntervals.begin() + static_cast<std::ptrdiff_t>(gone));
    if (_recordingIntervals.empty()) {
        trace("2.Intervals.size == 0\n");
        THROW_VORLAN(VorlanError::PageOverwritten);
    }
    // The surviving interval that straddles `before` keeps only its part from `before` on.
    if (_recordingIntervals.front().from() < before) {
        _recordingIntervals.front() = Interval(before, _recordingIntervals.front().to());
    }
}

void RecordingSection::truncateSpansBefore(uint64_t before) {
    size_t gone = 0;
    // The last span names the section's newest record: it stays while the section does.
    while (gone + 1 < _spans.size() && _spans[gone].mediaID < before) ++gone;
    _spans.erase(_spans.begin(), _spans.begin() + static_cast<std::ptrdiff_t>(gone));
    // The section's first surviving record lies somewhere on its first surviving page; a reader
    // scans that page from its start.
    if (gone > 0) _firstPosition = PagePosition(_spans.front().pageNumber, Page::IndexData);
}

bool RecordingSection::matches(uint32_t sectionID, uint32_t channels, const Interval& query) const {
    // AnySection matches every section; after that, at least one of `channels` must be in the
    // section's mask.
    if (sectionID != AnySection && sectionID != _sectionID) return false;
    if ((channels & _channelMask) == 0) return false;
    for (const Interval& interval : _recordingIntervals) {
        // An interval that ends exactly at query.from still counts; one that starts at query.to
        // does not.
        if (interval.from() < query.to() && !(interval.to() < query.from())) return true;
    }
    return false;
}

PagePosition RecordingSection::lastPosition() const {
    // With no spans, the result is a null position.
    if (_spans.empty()) return PagePosition();
    return PagePosition(_spans.back().pageNumber, _spans.back().lastOffset);
}

uint64_t RecordingSection::firstMediaID() const {
    // Both IDs are zero when the section has no days.
    return _recordingDates.empty() ? 0 : _recordingDates.front().firstMediaID;
}

uint64_t RecordingSection::lastMediaID() const {
    return _recordingDates.empty() ? 0 : _recordingDates.back().lastMediaID;
}

// Copies every field; the first and last IDs and the last position are derived the same way the
// getters derive them.
RecordingDataSection RecordingSection::summary() const {
    RecordingDataSection data;
    data.sectionID = _sectionID;
    data.firstPosition = _firstPosition;
    data.lastPosition = lastPosition();
    data.firstTimelinePosition = _firstTimelinePosition;
    data.firstMediaID = firstMediaID();
    data.lastMediaID = lastMediaID();
    data.stopped = _stopped;
    data.channelMask = _channelMask;
    data.spans = _spans;
    data.dates = _recordingDates;
    data.intervals = _recordingIntervals;
    return data;
}

void RecordingSection::dump() const {
    trace("[Section #%u]\n", _sectionID);
    for (const Interval& interval : _recordingIntervals) {
        FormatableBuffer<256> line("Interval:");
        line.append(interval);
        trace("%s\n", line.text());
    }
    const PagePosition last = lastPosition();
    trace("Position: (%u, %u) ~ (%u, %u)\n", _firstPosition.pageNumber(), _firstPosition.offset(),
          last.pageNumber(), last.offset());
    trace("Media ID:%llu ~ %llu\n", static_cast<unsigned long long>(firstMediaID()),
          static_cast<unsigned long long>(lastMediaID()));
}

}  // namespace vorlan
