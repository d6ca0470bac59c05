/*
 * Keeps the media chain and its overwrite preparer, which the storage supplies and which this
 * track attaches on init, replaces after a failed cross-check, and detaches on close or
 * destruction. Overwriting asks the preparer which page becomes the first and which pages to free,
 * and checks that answer against the first media page the timeline still names. After a mismatch
 * it logs, gets a new preparer and tries once more. It throws if the two still differ or if
 * mismatches pile up. The agreed page is then unlinked from its predecessor and committed with the
 * freed pages.
 */
#include "vorlan/tracks/MediaTrack.h"

#include <algorithm>

#include "foundation/FormatableBuffer.h"
#include "foundation/ILogHandler.h"
#include "foundation/LogLevel.h"
#include "foundation/VorlanException.h"
#include "vorlan/FreePageIntervalList.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/TimelineElement.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/TrackIterator.h"
#include "vorlan/transaction/OverwriteTransaction.h"

namespace vorlan {

MediaTrack::MediaTrack() = default;

MediaTrack::~MediaTrack() {
    if (_preparer) _preparer->detach();
}

void MediaTrack::clear() {
    flush();
    // No record ID is above UINT64_MAX, so every page counts as older than the cut and the chain
    // is emptied, apart from the page being written (see overwrite).
    overwrite(UINT64_MAX);
}

Page* MediaTrack::appendPage(IPageInitializer* initializer) {
    if (_preparer) _preparer->pageAppended();
    return Track::appendPage(initializer);
}

void MediaTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    Track::init(storage, writable, pageNumber);
    if (pageNumber != 0 && writable) {
        MediaElement last;
        // A reopened writable chain resumes writing after the last record of its last page instead
        // of over it.
        currentPage()->buffer().setPosition(endOfLastRecord(*currentPage(), last));
    }
    // Called after the base init, so storage() is already set when the preparer is attached.
    replacePreparer();
}

bool MediaTrack::close(bool flush) {
    if (_preparer) {
        _preparer->detach();
        _preparer.reset();
    }
    return Track::close(flush);
}

void MediaTrack::replacePreparer() {
    if (_preparer) _preparer->detach();
    // The track owns what the storage hands out; a null preparer makes overwrite take 0 as its
    // answer.
    _preparer.reset(storage()->overwritePreparer());
    if (_preparer) _preparer->attach(storage(), PreparerParameter);
}

void MediaTrack::logBoth(const char* line) {
    getLogHandler()->log(LogLevel::Debug, line, nullptr);
    storage()->log(line, LogLevel::Debug, true);
}

uint32_t MediaTrack::findFirstPageByTimeline() {
    TrackIterator timeline(*storage(), PageType::Timeline);
    TimelineElement record;
    auto page = newPage();
    uint32_t loaded = 0;
    const std::optional<TrackListItem> media = storage()->trackRegistry().find(PageType::Media);
    const uint32_t lastMediaPage = media ? media->lastPage() : 0;
    const uint64_t limit = storage()->timeline().recordBound();
    uint64_t steps = 0;
    // The walk is capped at the timeline's record bound, so a timeline that loops still ends.
    for (bool more = timeline.first(); more && steps < limit; more = timeline.next(), ++steps) {
        if (!timeline.read(record)) break;
        const uint32_t number = record.mediaPosition().pageNumber();
        // Repeated page numbers are skipped, e.g. records naming pages 0, 7, 7, 9 load 7 once; if
        // 7 is no longer a media page, 9 is tried next.
        if (number == 0 || number == loaded) continue;
        try {
            // The last media page is the one being written: only the cache has it as it is now.
            if (number == lastMediaPage) {
                page->load(number, true);
            } else {
                page->loadHeader(number, true);
            }
        } catch (const Exception&) {
            // A page that cannot be read is passed over rather than ending the search.
            continue;
        }
        loaded = number;
        if (page->type() == PageType::Media) return number;
    }
    storage()->log("MediaTrack: cannot found first page by timeline!", LogLevel::Debug, true);
    return 0;
}

void MediaTrack::overwrite(uint64_t before) {
    // Without a chain there is nothing to cut, and nothing for the preparer to agree on.
    if (storage() == nullptr || !storage()->trackRegistry().hasTrack(type())) return;
    FreePageIntervalList toFree(storage()->pageCount());
    uint32_t preparerFirst = _preparer ? _preparer->complete(before, toFree) : 0;
    const uint32_t timelineFirst = findFirstPageByTimeline();
    if (preparerFirst != timelineFirst) {
        ++_overwriteErrorCount;
        FormatableBuffer<256> line("> O/W Preparer::complete() before=%llu",
                                   static_cast<unsigned long long>(before));
        logBoth(line.text());
        line.format("> Preparer : %u, T/L : %u", preparerFirst, timelineFirst);
        logBoth(line.text());
        replacePreparer();
        // A fresh list, so intervals from the first attempt are not freed together with those of
        // the retry.
        toFree = FreePageIntervalList(storage()->pageCount());
        preparerFirst = _preparer ? _preparer->complete(before, toFree) : 0;
        line.format("Retry > - Preparer : %u, T/L : %u", preparerFirst, timelineFirst);
        logBoth(line.text());
        if (preparerFirst != timelineFirst) {
            line.format("Retry > Error - Preparer : %u, T/L : %u", preparerFirst, timelineFirst);
            logBoth(line.text());
            THROW_VORLAN(VorlanError::OverwriteError);
        }
    }
    // The count is never reset, so the fourth mismatch throws even when its retry agreed.
    if (_overwriteErrorCount > MaxOverwriteErrorCount) {
        FormatableBuffer<256> line(">> Preparer : %u, T/L : %u ", preparerFirst, timelineFirst);
        line.append("MAX_OVERWRITE_ERROR_COUNT");
        logBoth(line.text());
        THROW_VORLAN(VorlanError::OverwriteError);
    }
    if (preparerFirst == 0) {
        // Neither knows a page to keep. When the preparer found every page older than `before`
        // (the storage clears its recording) the pages go, except the page being written: a
        // record may be half in it while its track asks for the page that makes this room.
        if (toFree.empty()) return;
        Page* current = currentPage();
        // Without a page being written, nothing must stay and the whole chain goes.
        if (current == nullptr || current->pageNumber() == 0) {
            deleteTrack(toFree);
            return;
        }
        const uint32_t keep = current->pageNumber();
        FreePageIntervalList others(storage()->pageCount());
        for (const FreePageListItem& interval : toFree) {
            // Cuts the kept page out of each interval: keep 5 with [3,8] gives [3,4] and [6,8];
            // with [5,5] it gives nothing. keep is at least 1 here, so keep - 1 cannot wrap.
            if (keep > interval.first()) others.add(interval.first(), std::min(interval.last(), keep - 1));
            if (keep < interval.last()) others.add(std::max(interval.first(), keep + 1), interval.last());
        }
        setAsFirstPage(keep, before, others);
        return;
    }
    setAsFirstPage(preparerFirst, before, toFree);
}

void MediaTrack::setAsFirstPage(uint32_t pageNumber, uint64_t, FreePageIntervalList& toFree) {
    Page* page = loadPageToOverwrite(pageNumber);
    {
        MutexLock lock(page->mutex());
        // The new first page gets no predecessor, and its previous checksum is marked invalid.
        page->setPrevious(0);
        page->setPreviousChecksum(Page::InvalidPageChecksum);
    }
    // The current page is written whole by its own flushes; a header-only write now would mark
    // its unwritten records clean.
    OverwriteTransaction(*storage(), toFree, page, page != currentPage(), true).commit();
    // The track list takes the checksum read after the commit, when the page's new links are in
    // place.
    storage()->updateTrackFirst(type(), page->pageNumber(), page->checksum());
}

}  // namespace vorlan
