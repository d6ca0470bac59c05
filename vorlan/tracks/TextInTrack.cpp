/*
 * Writes text-in records and keeps, beside the track, the list of per-section runs that lets
 * readers find a section's texts. Each write links the record to the one before through its
 * previous position, puts a stop record first when the time goes back, and appends both to the run
 * list under the section mutex. The list is rebuilt from the chain at init and after a cut from
 * the end, and trimmed in place after a cut from the front. Readers copy what they need from the
 * list under the mutex, then walk the track with an iterator of their own.
 */
#include "vorlan/tracks/TextInTrack.h"

#include <algorithm>
#include <utility>

#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/TrackIterator.h"

namespace vorlan {
namespace {

// A record that follows the end of the last run in the same section extends it; any other record
// (the first, one of another section, or one whose predecessor is not where the run ends) starts
// a run of its own.
void addTo(std::vector<TextInSection>& sections, const TextInElement& record, const PagePosition& at) {
    // Example: with the last run of section 3 ending at (12, 256), a record of section 3 whose
    // previous position is (12, 256) extends it; a record of section 4, or one linked elsewhere,
    // opens a new run.
    if (!sections.empty()) {
        TextInSection& last = sections.back();
        if (record.previousPosition() == last.last && record.sectionID() == last.sectionID) {
            last.last = at;
            last.lastID = record.mediaID();
            return;
        }
    }
    sections.push_back(TextInSection{record.sectionID(), at, at, record.mediaID(), record.mediaID()});
}

}  // namespace

void TextInTrack::write(PagePosition& out, IRecordable& record) {
    out = PagePosition();
    // A record of another type is refused before anything is written.
    auto* text = dynamic_cast<TextInElement*>(&record);
    if (text == nullptr) THROW_VORLAN(VorlanError::WriteError);
    // _hasLast is false until a record is written or rebuilt, so the first record of an empty
    // track gets no stop record before it.
    if (_hasLast && text->dateTime() < _last.dateTime()) {
        // The clock went back: the run before ends with a marker, with the channel, section and
        // time of the run it ends.
        TextInElement stop = _last;
        stop.setText(StopText);
        stop.setMediaID(text->mediaID());
        stop.setValue1(0);
        stop.setValue2(0);
        stop.setValue3(0);
        stop.setPreviousPosition(_lastPosition);
        PagePosition at;
        Track::write(at, stop);
        appendToSections(stop, at);
    }
    // After a stop record, _lastPosition already names it, so the new record links to the stop
    // rather than to the run it ended.
    text->setPreviousPosition(_hasLast ? _lastPosition : PagePosition());
    // Should this write throw, nothing is appended and the last record stays as it was.
    Track::write(out, *text);
    appendToSections(*text, out);
}

void TextInTrack::appendToSections(const TextInElement& record, const PagePosition& at) {
    {
        MutexLock lock(_sectionMutex);
        addTo(_sections, record, at);
    }
    _last = record;
    _lastPosition = at;
    _hasLast = true;
}

void TextInTrack::forgetLast() {
    _hasLast = false;
    _last = TextInElement();
    _lastPosition = PagePosition();
}

// Each record's stored link is replaced by the position of the record before it in track order, so
// addTo splits a run only where the section ID changes. A failed read ends the walk and keeps what
// was read; recordBound stops a walk over a chain that does not end. The list is built outside the
// lock and swapped in whole.
void TextInTrack::rebuildSections() {
    std::vector<TextInSection> sections;
    forgetLast();
    if (storage() != nullptr && !isEmpty()) {
        TrackIterator iterator(*storage(), type());
        TextInElement record;
        PagePosition previous;
        const uint64_t limit = recordBound();
        uint64_t steps = 0;
        for (bool more = iterator.first(); more && steps < limit; more = iterator.next(), ++steps) {
            if (!iterator.read(record)) break;
            record.setPreviousPosition(previous);
            previous = iterator.position();
            addTo(sections, record, previous);
            _last = record;
            _lastPosition = previous;
            _hasLast = true;
        }
    }
    MutexLock lock(_sectionMutex);
    _sections = std::move(sections);
}

void TextInTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    Track::init(storage, writable, pageNumber);
    // Rebuilding after the base init also restores the last record, so a clock set back after a
    // reopen still gets its stop record.
    rebuildSections();
}

bool TextInTrack::close(bool flush) {
    {
        MutexLock lock(_sectionMutex);
        _sections.clear();
    }
    forgetLast();
    return Track::close(flush);
}

void TextInTrack::truncateAfter(uint64_t after, IRecordable& scratch) {
    Track::truncateAfter(after, scratch);
    rebuildSections();
}

void TextInTrack::overwrite(uint64_t before) {
    TextInElement scratch;
    // False from truncateBefore: nothing was cut, and the runs stand as they are.
    if (!truncateBefore(before, scratch)) return;
    if (isEmpty()) {
        MutexLock lock(_sectionMutex);
        _sections.clear();
        forgetLast();
        return;
    }
    // The run that held the cut now starts at the track's first record.
    TrackIterator iterator(*storage(), type());
    TextInElement first;
    const bool haveFirst = iterator.first() && iterator.read(first);
    MutexLock lock(_sectionMutex);
    // Example: runs with IDs 1 to 40 and 41 to 90 and a cut before 60: the first run goes, and the
    // second starts at the track's first record with that record's ID. The iterator is read before
    // the lock is taken.
    _sections.erase(std::remove_if(_sections.begin(), _sections.end(),
                                   [before](const TextInSection& s) { return s.lastID < before; }),
                    _sections.end());
    if (!_sections.empty() && _sections.front().firstID < before && haveFirst) {
        _sections.front().first = iterator.position();
        _sections.front().firstID = first.mediaID();
    }
}

std::vector<TextInSection> TextInTrack::sections() {
    MutexLock lock(_sectionMutex);
    return _sections;
}

std::vector<TextInElement> TextInTrack::elements(uint32_t sectionID, const Interval& interval, size_t limit) {
    std::vector<TextInElement> results;
    PagePosition from;
    uint64_t lastID = 0;
    {
        MutexLock lock(_sectionMutex);
        // The walk starts at the first run of the section and ends past the last run's last ID;
        // records of other sections lying between its runs are skipped.
        for (const TextInSection& section : _sections) {
            if (section.sectionID != sectionID) continue;
            if (from.isNull()) from = section.first;
            lastID = section.lastID;
        }
    }
    // An unknown section or a limit of 0 returns an empty list without touching the track.
    if (from.isNull() || storage() == nullptr || limit == 0) return results;
    TrackIterator iterator(*storage(), type());
    TextInElement record;
    const uint64_t steps = recordBound();
    uint64_t step = 0;
    for (bool more = iterator.seek(from); more && step < steps; more = iterator.next(), ++step) {
        // A failed read ends the walk with the records found so far; recordBound ends it on a
        // chain that does not end.
        if (!iterator.read(record) || record.mediaID() > lastID) break;
        if (record.sectionID() != sectionID || !interval.includes(record.dateTime())) continue;
        results.push_back(record);
        if (results.size() >= limit) break;
    }
    return results;
}

}  // namespace vorlan
