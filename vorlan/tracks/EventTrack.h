// The event track ("EVNT"): 64-byte event records in item-ID order. Besides the chain it keeps
// two indexes in memory so that a search need not read the whole chain: the page index (each
// page with its ID range) and the calendar (for every date with events, the largest item ID of
// an event of that date). Both are rebuilt at init and dropped at close.
//
// The writer appends and cuts on its thread while searches run on callers' threads with their
// own page buffers and iterators: the calendar and the page index each take their own mutex,
// and a search stops as soon as it sees the calendar emptied by a close or an overwrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/Date.h"
#include "vorlan/PageIndex.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/thread/Mutex.h"
#include "vorlan/tracks/EventQuery.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

class EventTrack : public Track {
public:
    PageType type() const override { return PageType::Event; }
    uint32_t itemSize() const override { return EventElement::Size; }

    void overwrite(uint64_t before) override;
    // Also rebuilds the page index and, from the recording table's dates, the calendar: the
    // recording table must be initialised first.
    void init(Storage* storage, bool writable, uint32_t pageNumber) override;
    bool close(bool flush) override;
    // The calendar keeps the dates of the records cut: it only narrows searches.
    void truncateAfter(uint64_t after, IRecordable& scratch) override;
    void write(PagePosition& out, IRecordable& record) override;

    // The last record with an ID at most `id` (among equal IDs the last), or the first record
    // with an ID at least `id`, read into `buffer`; (0, 0) when there is none or the indexed
    // page was reused.
    PagePosition findAtOrBefore(uint64_t id, Page& buffer);
    PagePosition findAtOrAfter(uint64_t id, Page& buffer);

    // The events that pass the query's filter from `start` backward down to ID `lower`, put in
    // front of `results` so that it stays in ascending ID order. A continued search resumes
    // below the query's last returned event.
    void elementsBeforeOrEqual(uint64_t start, uint64_t lower, bool continued, const EventQuery& query,
                               std::vector<EventElement>& results, bool& limitReached);
    // The same from `start` forward up to ID `upper`, appended to `results`.
    void elementsAfterOrEqual(uint64_t start, uint64_t upper, bool continued, const EventQuery& query,
                              std::vector<EventElement>& results, bool& limitReached);
    // The events of one recording section, date by date in the query's direction.
    void elements(const EventQuery& query, uint32_t sectionID, std::vector<EventElement>& results,
                  bool continued, bool& limitReached);

    std::map<Date, uint64_t> calendar();
    std::vector<PageIndexEntry> pageIndex() { return _pageIndex.entries(); }

private:
    enum class Side { AtOrBefore, AtOrAfter };
    PagePosition find(uint64_t id, Page& buffer, Side side);
    void buildCalendar();
    void addToCalendar(const Date& date, uint64_t id);
    void removeCalendarBelow(uint64_t before);
    void clearCalendar();
    size_t calendarSize();
    // The range searches share one walk; `forward` picks the direction.
    void walk(uint64_t start, uint64_t bound, bool continued, const EventQuery& query,
              std::vector<EventElement>& results, bool& limitReached, bool forward);

    Mutex _calendarMutex;
    std::map<Date, uint64_t> _calendar;
    PageIndex _pageIndex;
};

}  // namespace vorlan
