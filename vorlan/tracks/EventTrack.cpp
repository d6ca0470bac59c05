/*
 * Maintains the event track with two in-memory aids: `_pageIndex`, mapping item IDs to pages with
 * their checksums and last IDs, and a calendar mapping each date to the newest event ID recorded
 * on it. Writes, cuts and tail truncations keep both in step; init rebuilds the page index and
 * then, for a track with pages, the calendar. elements picks a section's dates that overlap the
 * query interval and walks each date's ID range forward or backward. Each walk starts from the
 * record that find locates by a binary search within one page, and stops as soon as the calendar
 * is empty, as close leaves it.
 */
#include "vorlan/tracks/EventTrack.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "foundation/Exception.h"
#include "foundation/Interval.h"
#include "foundation/Trace.h"
#include "platform/IClock.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/RecordingSection.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

bool passes(const EventElement& event, const EventQuery& query) {
    if (!query.interval.includes(event.dateTime())) return false;
    const uint32_t channels = event.mask().value();
    // An event channel mask of 0 passes any query mask; otherwise one shared bit is enough: event
    // 0x6 with query 0x4 passes.
    if (channels != 0 && (channels & query.channelMask) == 0) return false;
    // Event type 35 tests bit 3, since 35 mod 32 is 3.
    return ((query.eventTypeMask >> (event.eventType() % 32)) & 1u) != 0;
}

// The event a previous search returned last. More than the ID and type are compared: a frame may
// carry several events of one type.
bool isSameEvent(const EventElement& a, const EventElement& b) {
    return a.mediaID() == b.mediaID() && a.eventType() == b.eventType() && a.eventID() == b.eventID() &&
           a.mask().value() == b.mask().value() && a.dateTime() == b.dateTime();
}

bool overlaps(const Interval& day, const Interval& query) {
    // Bounds compare inclusively; an unset query bound never excludes a day.
    if (query.from().isSet() && day.to() < query.from()) return false;
    if (query.to().isSet() && query.to() < day.from()) return false;
    return true;
}

bool isFull(const std::vector<EventElement>& results, const EventQuery& query) {
    // Compared as signed, so a maxResults of 0 or below counts as full from the start.
    return static_cast<int64_t>(results.size()) >= query.maxResults;
}

}  // namespace

void EventTrack::write(PagePosition& out, IRecordable& record) {
    Track::write(out, record);
    // The calendar keeps the largest ID per date, so each event raises its date's entry.
    addToCalendar(record.dateTime().date(), record.mediaID());
    // Given the page in its state after the write, so the index matches what a later load reads.
    _pageIndex.onWrite(*currentPage());
}

void EventTrack::overwrite(uint64_t before) {
    EventElement scratch;
    if (!truncateBefore(before, scratch)) return;
    // Dates whose newest event lies below `before` lost every event; a date with any event at or
    // above it keeps its entry.
    removeCalendarBelow(before);
    const Page* first = loadFirstPage();
    // No first page means no events are left, so the page index is emptied.
    if (first != nullptr) {
        _pageIndex.trimFront(*first);
    } else {
        _pageIndex.clear();
    }
}

void EventTrack::truncateAfter(uint64_t after, IRecordable& scratch) {
    Track::truncateAfter(after, scratch);
    const Page* last = currentPage();
    // A current page numbered 0, like none at all, clears the index.
    if (last != nullptr && last->pageNumber() != 0) {
        _pageIndex.trimBack(*last);
    } else {
        _pageIndex.clear();
    }
}

bool EventTrack::close(bool flush) {
    _pageIndex.clear();
    clearCalendar();
    return Track::close(flush);
}

void EventTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    Track::init(storage, writable, pageNumber);
    _pageIndex.rebuild(*this);
    // Built after the page index, since the calendar's lookups go through find.
    clearCalendar();
    if (pageNumber != 0) buildCalendar();
}

void EventTrack::buildCalendar() {
    const uint64_t started = storage()->clock().tickCount();
    std::vector<RecordingDate> dates;
    // Gathers every date of every recorded section into one list, walked from its end below.
    for (const RecordingDataSection& section : storage()->recordingTable().sections()) {
        dates.insert(dates.end(), section.dates.begin(), section.dates.end());
    }
    // From the newest date back: the event at or before a date's last recorded ID is the date's
    // newest event, if the date has any. Once no event lies that low, no older date has one.
    std::unique_ptr<Page> buffer = newPage();
    EventElement event;
    for (auto date = dates.rbegin(); date != dates.rend(); ++date) {
        const PagePosition at = findAtOrBefore(date->lastMediaID, *buffer);
        if (at.isNull() || !readAt(*buffer, at.offset(), event)) break;
        // The event found may lie on an earlier date, which this pass then leaves alone: date D's
        // last ID 500 finding event 420 of the day before adds nothing for D, and the pass for the
        // day before finds 420 again.
        if (event.dateTime().date() == date->date) addToCalendar(date->date, event.mediaID());
    }
    trace("MAKE CALENDAR %ums\n", static_cast<unsigned>(storage()->clock().tickCount() - started));
}

// --- Calendar ---

void EventTrack::addToCalendar(const Date& date, uint64_t id) {
    MutexLock lock(_calendarMutex);
    auto found = _calendar.find(date);
    if (found == _calendar.end()) {
        _calendar.emplace(date, id);
    } else if (found->second < id) {
        found->second = id;
    }
}

void EventTrack::removeCalendarBelow(uint64_t before) {
    MutexLock lock(_calendarMutex);
    std::erase_if(_calendar, [before](const auto& entry) { return entry.second < before; });
}

void EventTrack::clearCalendar() {
    MutexLock lock(_calendarMutex);
    _calendar.clear();
}

size_t EventTrack::calendarSize() {
    MutexLock lock(_calendarMutex);
    return _calendar.size();
}

std::map<Date, uint64_t> EventTrack::calendar() {
    MutexLock lock(_calendarMutex);
    return _calendar;
}

// --- Position lookups ---

PagePosition EventTrack::findAtOrBefore(uint64_t id, Page& buffer) {
    return find(id, buffer, Side::AtOrBefore);
}

PagePosition EventTrack::findAtOrAfter(uint64_t id, Page& buffer) {
    return find(id, buffer, Side::AtOrAfter);
}

PagePosition EventTrack::find(uint64_t id, Page& buffer, Side side) {
    const std::optional<PageIndexEntry> entry =
        side == Side::AtOrBefore ? _pageIndex.findBackward(id) : _pageIndex.findForward(id);
    if (!entry) return PagePosition();
    // A buffer holding an older copy of the page (the writer has filled it since, or it was
    // another page's before a reuse) is read again.
    if (buffer.pageNumber() != entry->pageNumber || buffer.checksum() != entry->checksum ||
        buffer.lastItemID() < entry->lastItemID) {
        try {
            buffer.load(entry->pageNumber, true);
        } catch (const Exception&) {
            buffer.release();
            return PagePosition();
        }
    }
    // The page was reused after the entry was made: its records are not this track's.
    if (buffer.type() != type() || buffer.checksum() != entry->checksum) return PagePosition();
    // An empty page, or offsets out of order, holds nothing to search.
    if (buffer.itemCount() == 0 || buffer.lastItemOffset() < buffer.firstItemOffset()) return PagePosition();

    const uint32_t first = buffer.firstItemOffset();
    // With first offset 16, last offset 112 and 32-byte items, (112 - 16) / 32 + 1 gives 4
    // records.
    const uint32_t count = (buffer.lastItemOffset() - first) / itemSize() + 1;
    EventElement record;
    uint32_t low = 0;
    uint32_t high = count;
    // low ends at the first record on the wrong side. For IDs 10, 20, 20, 30 searched for 20:
    // AtOrBefore counts IDs up to 20, so low is 3 and the last 20 (index 2) is returned; AtOrAfter
    // counts IDs below 20, so low is 1 and the first 20 is returned.
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (!readAt(buffer, first + middle * itemSize(), record)) return PagePosition();
        const bool right = side == Side::AtOrBefore ? record.mediaID() <= id : record.mediaID() < id;
        if (right) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (side == Side::AtOrBefore) {
        // low 0: every record on the page lies above the ID.
        return low == 0 ? PagePosition() : PagePosition(buffer.pageNumber(), first + (low - 1) * itemSize());
    }
    // low equal to count: every record on the page lies below the ID.
    return low == count ? PagePosition() : PagePosition(buffer.pageNumber(), first + low * itemSize());
}

// --- Searches ---

void EventTrack::elementsBeforeOrEqual(uint64_t start, uint64_t lower, bool continued,
                                       const EventQuery& query, std::vector<EventElement>& results,
                                       bool& limitReached) {
    trace("Previous Item Search : %llu down to %llu%s\n", static_cast<unsigned long long>(start),
          static_cast<unsigned long long>(lower), continued ? " (continued)" : "");
    walk(start, lower, continued, query, results, limitReached, false);
}

void EventTrack::elementsAfterOrEqual(uint64_t start, uint64_t upper, bool continued, const EventQuery& query,
                                      std::vector<EventElement>& results, bool& limitReached) {
    trace("Next Item Search : %llu up to %llu%s\n", static_cast<unsigned long long>(start),
          static_cast<unsigned long long>(upper), continued ? " (continued)" : "");
    walk(start, upper, continued, query, results, limitReached, true);
}

void EventTrack::walk(uint64_t start, uint64_t bound, bool continued, const EventQuery& query,
                      std::vector<EventElement>& results, bool& limitReached, bool forward) {
    limitReached = false;
    if (storage() == nullptr) return;
    std::unique_ptr<Page> buffer = newPage();
    PagePosition at;
    if (!continued) {
        at = forward ? findAtOrAfter(start, *buffer) : findAtOrBefore(start, *buffer);
    } else {
        // Start beside the continue point, so that the walk meets every event of its ID.
        if (forward && start > 0) at = findAtOrBefore(start - 1, *buffer);
        // Backward from ID 20 starts at or after 21, so every event of ID 20 comes back into view;
        // forward works the same way through 19.
        if (!forward && start < UINT64_MAX) at = findAtOrAfter(start + 1, *buffer);
        // A continue point at an end of the track has nothing beside it.
        if (at.isNull()) at = forward ? findAtOrAfter(start, *buffer) : findAtOrBefore(start, *buffer);
    }
    if (at.isNull()) return;

    TrackIterator records(*storage(), type());
    // A start position the iterator cannot reach ends the walk empty.
    if (!records.seek(at)) return;
    auto step = [&records, forward] { return forward ? records.next() : records.previous(); };
    EventElement event;
    if (continued) {
        // Pass over what the previous search returned: everything up to its last event.
        const EventElement& last = query.lastEvent;
        for (;;) {
            // An empty calendar, as close leaves it, ends the walk.
            if (calendarSize() == 0 || !records.read(event)) return;
            // Reaching a later ID without meeting the last event means it is gone; every event of
            // its ID has then been passed over.
            if (forward ? event.mediaID() > last.mediaID() : event.mediaID() < last.mediaID()) break;
            const bool met = isSameEvent(event, last);
            if (!step()) return;
            // On meeting it the walk has already stepped past it: with events A, B, C of one ID
            // and B returned last, the walk resumes at C.
            if (met) break;
        }
    }
    while (calendarSize() != 0) {
        if (!records.read(event)) return;
        // The bound is inclusive: only an ID beyond it stops the walk.
        if (forward ? event.mediaID() > bound : event.mediaID() < bound) return;
        if (passes(event, query)) {
            // Checked before adding, so limitReached means at least one more match exists.
            if (isFull(results, query)) {
                limitReached = true;
                return;
            }
            if (forward) {
                results.push_back(event);
            } else {
                // Inserted at the front, so a backward walk still leaves results in ascending ID
                // order.
                results.insert(results.begin(), event);
            }
        } else if (!query.interval.includes(event.dateTime())) {
            // Past the interval in the walk's direction: nothing further can lie inside it.
            const Interval& interval = query.interval;
            if (forward ? interval.to().isSet() && interval.to() < event.dateTime()
                        : interval.from().isSet() && event.dateTime() < interval.from()) {
                return;
            }
        }
        if (!step()) return;
    }
}

void EventTrack::elements(const EventQuery& query, uint32_t sectionID, std::vector<EventElement>& results,
                          bool continued, bool& limitReached) {
    limitReached = false;
    trace("EventTrack::elements section %u%s\n", sectionID, continued ? " (continued)" : "");
    if (sectionID == 0 || calendarSize() == 0 || storage() == nullptr) return;
    const uint64_t started = storage()->clock().tickCount();
    const std::optional<RecordingSection> section =
        storage()->recordingTable().recordingSectionBySectionID(sectionID);
    if (!section || section->recordingDates().empty()) return;
    trace("Section First Search : %llu..%llu\n", static_cast<unsigned long long>(section->firstMediaID()),
          static_cast<unsigned long long>(section->lastMediaID()));

    const bool backward = query.direction == EventQuery::Direction::Previous;
    std::vector<RecordingDate> dates = section->recordingDates();
    if (backward) std::reverse(dates.begin(), dates.end());
    const size_t before = results.size();
    for (const RecordingDate& date : dates) {
        // Dates wholly outside the query interval are skipped without touching the track.
        if (!overlaps(Interval(date.date), query.interval)) continue;
        // Only the date that holds the continue point resumes beside the last returned event;
        // the dates beyond it are searched whole.
        if (backward) {
            uint64_t start = date.lastMediaID;
            // With dates of IDs 100..199 and 200..299 and a backward continue from 150, the newer
            // date resumes at 150, which lies below its first ID 200, so that date is skipped; the
            // older date resumes at 150 too.
            const bool resume = continued && query.continueFrom <= start;
            if (resume) start = query.continueFrom;
            if (start < date.firstMediaID) continue;
            elementsBeforeOrEqual(start, date.firstMediaID, resume, query, results, limitReached);
        } else {
            uint64_t start = date.firstMediaID;
            const bool resume = continued && query.continueFrom >= start;
            if (resume) start = query.continueFrom;
            if (start > date.lastMediaID) continue;
            elementsAfterOrEqual(start, date.lastMediaID, resume, query, results, limitReached);
        }
        // A limit hit inside one date ends the whole search.
        if (limitReached || isFull(results, query)) break;
    }
    trace("Search Count : %u, Search Time : %u msec\n", static_cast<unsigned>(results.size() - before),
          static_cast<unsigned>(storage()->clock().tickCount() - started));
}

}  // namespace vorlan
