/*
 * Implements the playback cursor. open places a Timeline reader on the first or last page that the
 * track registry names. next and previous step that reader through nextElement and
 * previousElement, which use the recording table to jump past pages whose item mask holds none of
 * the wanted channels. When a video record's key group has not yet been handed out for its channel
 * mask, collectGroup first rebuilds the group by following previousPosition links through a
 * separate page buffer. jumpTo and jumpToEnd find a section's first or last video record through
 * the recording table and walk from there, each walk capped by walkBound.
 */
#include "vorlan/playback/ResultSet.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "foundation/Exception.h"
#include "foundation/Trace.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaType.h"
#include "vorlan/records/RecordingTableElement.h"
#include "vorlan/tracks/RecordingSection.h"

namespace vorlan {
namespace {

// Lookups of the recording table take a bounded interval start: an unset `from` would sort after
// every date.
Interval lookupInterval(const Interval& interval) {
    // The earliest representable date stands in for an open start; the `to` bound passes through
    // unchanged, whether set or not.
    const DateTime from = interval.from().isUnset() ? DateTime(Date(0, 0, 0), Time(0u)) : interval.from();
    return Interval(from, interval.to());
}

bool isVideo(const TimelineElement& record) {
    return record.mediaType() == MediaType::Video;
}

// A long search must not starve the writer.
void yieldToWriter() {
    // Called once per step in the search loops of findFirstTimelineElement, jumpTo and jumpToEnd.
    std::this_thread::yield();
}

}  // namespace

ResultSet::ResultSet() = default;

ResultSet::~ResultSet() {
    close();
}

bool ResultSet::openFirst(Storage& storage, bool keyFramesOnly) {
    return open(storage, keyFramesOnly, false);
}

bool ResultSet::openLast(Storage& storage, bool keyFramesOnly) {
    return open(storage, keyFramesOnly, true);
}

bool ResultSet::open(Storage& storage, bool keyFramesOnly, bool atEnd) {
    // close also nulls _storage, so the storage is assigned only after it.
    close();
    _storage = &storage;
    _unread = Unread::None;
    _keyGroups.clear();
    _keyFramesOnly = keyFramesOnly;
    _section = 0;
    _recordsRead = 0;
    const std::optional<TrackListItem> item = storage.trackRegistry().find(PageType::Timeline);
    // With no timeline track the reader is still started on page 0, which can leave it attached;
    // open then answers false while isOpen() is true.
    if (!item) {
        startReader(0);
        return false;
    }
    // startReader's false covers both a failed init and a start on page 0.
    if (!startReader(atEnd ? item->lastPage() : item->firstPage())) return false;
    const bool placed = atEnd ? _reader.seekLast() : _reader.seekFirst();
    if (placed) refreshSection();
    // The marker makes the first step in the matching direction return the record the seek stood
    // on. For example, after openFirst the first next returns record 0 instead of record 1.
    _unread = !placed ? Unread::None : atEnd ? Unread::Backward : Unread::Forward;
    return placed;
}

bool ResultSet::startReader(uint32_t pageNumber) {
    // The group page is created only once and is only released on later restarts, so it survives
    // reader changes.
    if (_groupPage) _groupPage->release();
    try {
        _reader.init(_storage, false, pageNumber);
    } catch (const Exception&) {
        // A page the track list names that does not hold a timeline page: nothing to read.
        _reader.close(false);
        _readerAttached = false;
        return false;
    }
    _readerAttached = true;
    if (!_groupPage) _groupPage = _reader.newPage();
    // A reader started on page 0 is attached but does not count as started.
    return pageNumber != 0;
}

// _recordsRead, _section and _unread are left as they are; the next open resets them.
void ResultSet::close() {
    if (_groupPage) _groupPage->release();
    _groupPage.reset();
    if (_readerAttached) _reader.close(true);
    _readerAttached = false;
    _storage = nullptr;
    _keyGroups.clear();
}

bool ResultSet::matches(const TimelineElement& record, uint32_t channels) {
    const uint32_t mask = record.mask().value();
    // A record with mask 0 matches every query, and so does a query of 0. For example, mask 0b0110
    // matches channels 0b0100 but not 0b1000.
    return channels == 0 || mask == 0 || (mask & channels) != 0;
}

bool ResultSet::needsKey(const TimelineElement& record) const {
    // Only video records past their key frame can need one. They need it when no key group is
    // remembered for their exact mask value or a different one is. For example, with {5 -> 12}
    // remembered, mask 5 with key group 13 needs a key.
    if (!isVideo(record) || record.sequence() == 0) return false;
    auto found = _keyGroups.find(record.mask().value());
    return found == _keyGroups.end() || found->second != record.keyGroup();
}

void ResultSet::rememberKey(const TimelineElement& record) {
    // Keyed by the exact mask value, so masks 1 and 3 are tracked separately.
    if (isVideo(record)) _keyGroups[record.mask().value()] = record.keyGroup();
}

void ResultSet::refreshSection() {
    const Page* page = _reader.currentPage();
    // Page 0 leaves the section of the last real page in place.
    if (page != nullptr && page->pageNumber() != 0) _section = page->auxiliary();
}

uint64_t ResultSet::walkBound() const {
    // At least one step, so that a result set that is not open answers with its end.
    return std::max<uint64_t>(_reader.recordBound(), 1);
}

bool ResultSet::readerNext(TimelineElement& record, int& reason) {
    if (!_readerAttached) {
        reason = ReasonEnd;
        return false;
    }
    // The marker is cleared whichever way it points. After openLast, a first next therefore steps
    // forward from the last record rather than returning it.
    const bool unread = _unread == Unread::Forward;
    _unread = Unread::None;
    if (unread) return readerCurrent(record, reason);
    // Counted before the step, so failed steps count too.
    ++_recordsRead;
    return _reader.next(record, reason);
}

bool ResultSet::readerPrevious(TimelineElement& record, int& reason) {
    if (!_readerAttached) {
        reason = ReasonEnd;
        return false;
    }
    const bool unread = _unread == Unread::Backward;
    _unread = Unread::None;
    if (unread) return readerCurrent(record, reason);
    ++_recordsRead;
    return _reader.previous(record, reason);
}

bool ResultSet::readerCurrent(TimelineElement& record, int& reason) {
    if (!_readerAttached) {
        reason = ReasonEnd;
        return false;
    }
    ++_recordsRead;
    return _reader.current(record, reason);
}

bool ResultSet::readerSeek(const PagePosition& at) {
    // Any seek drops a pending unread record.
    _unread = Unread::None;
    return _readerAttached && !at.isNull() && _reader.seek(at);
}

bool ResultSet::collectGroup(const TimelineElement& record, std::vector<TimelineElement>& results) {
    if (!_groupPage) return false;
    // A copy taken earlier may be of a page that was overwritten since.
    _groupPage->release();
    std::vector<TimelineElement> group;
    TimelineElement later = record;
    // A record's sequence number is its distance from the key frame: sequence 3 takes three steps
    // back through 2, 1 and 0.
    for (uint32_t step = 0; step < record.sequence(); ++step) {
        const PagePosition at = later.previousPosition();
        // A null link or a page past the storage's page count aborts, with `results` untouched.
        if (at.isNull() || at.pageNumber() > _storage->pageCount()) return false;
        TimelineElement earlier;
        ++_recordsRead;
        if (!_reader.read(*_groupPage, at, earlier)) return false;
        // Each link must keep the media type, key group and mask, have a sequence one lower and
        // have a smaller media ID. Otherwise the link is taken as broken.
        if (earlier.mediaType() != later.mediaType() || earlier.sequence() + 1 != later.sequence() ||
            earlier.keyGroup() != later.keyGroup() || earlier.mask().value() != later.mask().value() ||
            earlier.mediaID() >= later.mediaID()) {
            return false;
        }
        // With keyFramesOnly only the key frame is kept, though every link is still checked.
        if (!_keyFramesOnly || earlier.sequence() == 0) group.push_back(earlier);
        later = earlier;
    }
    // The group was gathered newest first and goes in reversed. For sequence 3, group [2, 1, 0]
    // appends 0, 1, 2, and the caller then appends 3.
    results.insert(results.end(), group.rbegin(), group.rend());
    // `later` is now the key frame, or the record itself at sequence 0, where the loop never runs.
    rememberKey(later);
    refreshSection();
    return true;
}

bool ResultSet::nextElement(uint32_t channels, TimelineElement& record, PagePosition& position,
                            int& stopReason) {
    if (!readerNext(record, stopReason)) return false;
    const Page* page = _reader.currentPage();
    // When the page just entered holds none of the wanted channels, the recording table names the
    // first entry after that page's last item ID, and the reader jumps to its timeline position.
    // No entry ends the walk; a failed seek reports a broken position.
    if (channels != 0 && page != nullptr && (page->itemMask() & channels) == 0) {
        RecordingTableElement entry;
        if (!_storage->recordingTable().firstEntryAfter(page->lastItemID(), RecordingSection::AnySection,
                                                        channels, lookupInterval(Interval()), entry, true)) {
            stopReason = ReasonEnd;
            return false;
        }
        if (!readerSeek(entry.timelinePos())) {
            stopReason = ReasonBroken;
            return false;
        }
        if (!readerCurrent(record, stopReason)) return false;
    }
    // Key frames of wanted channels are remembered as they pass, so the later records of their
    // group need no collection.
    if (matches(record, channels) && record.sequence() == 0) rememberKey(record);
    position = _reader.cursor();
    refreshSection();
    return true;
}

bool ResultSet::previousElement(uint32_t channels, TimelineElement& record, PagePosition& position,
                                int& stopReason) {
    if (!readerPrevious(record, stopReason)) return false;
    const Page* page = _reader.currentPage();
    // The backward mirror uses the last entry before the page's first item ID; a failed seek or
    // seekLast counts as broken.
    if (channels != 0 && page != nullptr && (page->itemMask() & channels) == 0) {
        RecordingTableElement entry;
        if (!_storage->recordingTable().lastEntryBefore(page->firstItemID(), RecordingSection::AnySection,
                                                        channels, lookupInterval(Interval()), entry, true)) {
            stopReason = ReasonEnd;
            return false;
        }
        if (!readerSeek(entry.timelinePos()) || !_reader.seekLast()) {
            stopReason = ReasonBroken;
            return false;
        }
        if (!readerCurrent(record, stopReason)) return false;
    }
    if (matches(record, channels) && record.sequence() == 0) rememberKey(record);
    position = _reader.cursor();
    refreshSection();
    return true;
}

bool ResultSet::next(uint32_t channels, std::vector<TimelineElement>& results, PagePosition& position,
                     int& stopReason) {
    TimelineElement record;
    // When collectGroup fails, the loop goes on. The group's later records still need a key and
    // fail again, until a sequence-0 record, which needs none, is handed out. Running out of steps
    // reports ReasonBroken.
    for (uint64_t steps = 0; steps < walkBound(); ++steps) {
        if (!nextElement(channels, record, position, stopReason)) return false;
        // Records of other channels on a page that also holds wanted ones are not handed out.
        if (!matches(record, channels)) continue;
        if (!needsKey(record)) {
            results.push_back(record);
            refreshSection();
            return true;
        }
        trace("ResultSet::next() NEED KEY=%u\n", record.keyGroup());
        if (collectGroup(record, results)) {
            results.push_back(record);
            position = _reader.cursor();
            return true;
        }
        // The group cannot be shown from its key frame: on to the next key frame.
    }
    stopReason = ReasonBroken;
    return false;
}

bool ResultSet::previous(uint32_t channels, std::vector<TimelineElement>& results, int& stopReason,
                         PagePosition& position) {
    TimelineElement record;
    for (uint64_t steps = 0; steps < walkBound(); ++steps) {
        if (!previousElement(channels, record, position, stopReason)) return false;
        if (!matches(record, channels)) continue;
        // Backward, every video record brings its group unless keyFramesOnly is set, where only
        // records still needing a key do. Unlike next, a broken group ends the step.
        if (isVideo(record) && (!_keyFramesOnly || needsKey(record))) {
            if (!collectGroup(record, results)) {
                stopReason = ReasonBroken;
                return false;
            }
        }
        refreshSection();
        results.push_back(record);
        return true;
    }
    stopReason = ReasonBroken;
    return false;
}

bool ResultSet::findFirstTimelineElement(uint32_t sectionID, uint32_t channels, const Interval& interval,
                                         TimelineElement& record, PagePosition& position) {
    // Needs an attached reader and a recording-table track.
    if (!_readerAttached || !_storage->trackRegistry().find(PageType::RecordingTable)) return false;
    PagePosition at;
    // The table takes AllChannels for a query of 0, while matches treats 0 itself as every
    // channel.
    const uint32_t wanted = channels == 0 ? AllChannels : channels;
    if (!_storage->recordingTable().findTimelinePosition(sectionID, wanted, lookupInterval(interval), at)) {
        return false;
    }
    int reason = 0;
    if (!readerSeek(at) || !readerCurrent(record, reason)) return false;
    // Walks forward from the table's position to the first wanted video record inside the
    // interval, stopping once past a set end.
    for (uint64_t steps = 0; steps < walkBound(); ++steps) {
        if (interval.to().isSet() && record.dateTime() > interval.to()) return false;
        if (isVideo(record) && interval.includes(record.dateTime()) && matches(record, channels)) {
            position = _reader.cursor();
            return true;
        }
        yieldToWriter();
        if (!readerNext(record, reason)) return false;
    }
    return false;
}

bool ResultSet::jumpTo(uint32_t sectionID, uint32_t channels, const Interval& interval,
                       std::vector<TimelineElement>& results, PagePosition& position) {
    TimelineElement record;
    if (!findFirstTimelineElement(sectionID, channels, interval, record, position)) return false;
    // A jump forgets the key groups handed out before, so the found record's group is rebuilt.
    _keyGroups.clear();
    if (collectGroup(record, results)) {
        results.push_back(record);
        return true;
    }
    // The group is broken: the next key frame before the recording-table entry that follows,
    // or anywhere in the interval when no entry follows (the group is in the newest recording).
    uint64_t limit = UINT64_MAX;
    RecordingTableElement entry;
    // Records at or after the next entry's media ID belong to that entry and bound the search for
    // a key frame.
    if (_storage->recordingTable().firstEntryAfter(record.mediaID(), RecordingSection::AnySection,
                                                   AllChannels, lookupInterval(Interval()), entry, false)) {
        limit = entry.mediaID();
    }
    int reason = 0;
    // The walk restarts from the found record's own position.
    if (!readerSeek(position) || !readerCurrent(record, reason)) return false;
    for (uint64_t steps = 0; steps < walkBound(); ++steps) {
        // Both interval bounds apply here, unlike findFirstTimelineElement, which checks only the
        // end.
        if (!interval.includes(record.dateTime()) || record.mediaID() >= limit) return false;
        if (isVideo(record) && record.sequence() == 0 && matches(record, channels)) {
            // The key frame found becomes the only remembered key.
            _keyGroups.clear();
            rememberKey(record);
            results.push_back(record);
            position = _reader.cursor();
            refreshSection();
            return true;
        }
        yieldToWriter();
        if (!readerNext(record, reason)) return false;
    }
    return false;
}

bool ResultSet::jumpToEnd(uint32_t sectionID, uint32_t channels, const Interval& interval,
                          std::vector<TimelineElement>& results, PagePosition& position) {
    // Same preconditions as findFirstTimelineElement.
    if (!_readerAttached || !_storage->trackRegistry().find(PageType::RecordingTable)) return false;
    const uint32_t wanted = channels == 0 ? AllChannels : channels;
    PagePosition at;
    bool beyond = false;
    if (!_storage->recordingTable().findEndPosition(sectionID, wanted, lookupInterval(interval), at,
                                                    beyond)) {
        return false;
    }
    int reason = 0;
    TimelineElement record;
    if (at.isNull()) {
        // The section runs to the newest recording, whose last second the table may not hold yet.
        const std::optional<TrackListItem> item = _storage->trackRegistry().find(PageType::Timeline);
        // The reader is restarted on the last timeline page and placed on its last record.
        if (!item || !startReader(item->lastPage()) || !_reader.seekLast()) return false;
        if (!readerCurrent(record, reason)) return false;
    } else {
        if (!readerSeek(at) || !readerCurrent(record, reason)) return false;
        // That record opens the next section: not one of this one's.
        if (beyond && !readerPrevious(record, reason)) return false;
    }
    for (uint64_t steps = 0; steps < walkBound(); ++steps) {
        // Walks backward to the last wanted video record inside the interval, stopping once before
        // a set start.
        if (interval.from().isSet() && record.dateTime() < interval.from()) return false;
        if (isVideo(record) && matches(record, channels) && interval.includes(record.dateTime())) {
            position = _reader.cursor();
            _keyGroups.clear();
            // Unlike jumpTo, a broken group here ends the call with false.
            if (!collectGroup(record, results)) return false;
            results.push_back(record);
            return true;
        }
        yieldToWriter();
        if (!readerPrevious(record, reason)) return false;
    }
    return false;
}

}  // namespace vorlan
