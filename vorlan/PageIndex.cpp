/*
 * Keeps the in-memory page index of one track, a deque of entries in chain order. rebuild fills it
 * by walking the stored chain with a ChainCursor. onWrite, trimFront and trimBack then keep it in
 * step with the writer's appends and cuts. Every method holds _mutex for its whole run, and
 * lookups and entries() return copies, so callers never touch the deque outside the lock.
 */
#include "vorlan/PageIndex.h"

#include <memory>
#include <optional>

#include "foundation/Trace.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/thread/MutexLock.h"
#include "vorlan/tracks/Track.h"

namespace vorlan {

void PageIndex::clear() {
    MutexLock lock(_mutex);
    _entries.clear();
}

void PageIndex::rebuild(Track& track) {
    MutexLock lock(_mutex);
    // The index stays empty when the track has no storage or is not in the storage's track
    // registry.
    _entries.clear();
    Storage* storage = track.storage();
    if (storage == nullptr) return;
    const std::optional<TrackListItem> item = storage->trackRegistry().find(track.type());
    if (!item) return;
    std::unique_ptr<Page> page = track.newPage();
    // The cursor ends the walk at the first page that does not continue the chain, and bounds it.
    ChainCursor cursor(storage->superBlock(), track.type());
    ChainCursor::Outcome outcome =
        cursor.enter(*page, item->firstPage(), item->firstPageChecksum(), ChainCursor::Load::Whole, true);
    // Each page the cursor moved onto is recorded before the next step. Any outcome other than End
    // is traced with the page the last link pointed to.
    while (outcome == ChainCursor::Outcome::Moved) {
        _entries.push_back(PageIndexEntry::of(*page));
        outcome = cursor.step(*page, ChainCursor::Direction::Forward);
    }
    if (outcome != ChainCursor::Outcome::End)
        trace("PageIndex::rebuild() the chain ends at page %u: %s\n", cursor.lastLink().to,
              ChainCursor::describe(outcome));
}

void PageIndex::onWrite(const Page& page) {
    MutexLock lock(_mutex);
    // For the same page as the last entry, only its last ID may rise. For example, entry page 7
    // with last ID 40 becomes 41 when page 7 takes ID 41, while a write to page 8 appends a new
    // entry.
    if (!_entries.empty() && _entries.back().pageNumber == page.pageNumber()) {
        if (page.lastItemID() > _entries.back().lastItemID) _entries.back().lastItemID = page.lastItemID();
        return;
    }
    _entries.push_back(PageIndexEntry::of(page));
}

void PageIndex::trimFront(const Page& firstPage) {
    MutexLock lock(_mutex);
    const uint64_t first = firstPage.firstItemID();
    while (!_entries.empty()) {
        PageIndexEntry& entry = _entries.front();
        // Entries ending before the new first ID are dropped, and a straddling entry is clipped.
        // For example, with first ID 100, an entry of 90..120 becomes 100..120.
        if (entry.firstItemID >= first) return;
        if (entry.lastItemID >= first) {
            entry.firstItemID = first;
            return;
        }
        _entries.pop_front();
    }
}

void PageIndex::trimBack(const Page& lastPage) {
    MutexLock lock(_mutex);
    while (!_entries.empty()) {
        PageIndexEntry& entry = _entries.back();
        // Entries after the new last page are dropped, and its range is reread from the page. If
        // its number is never found, the index ends up empty.
        if (entry.pageNumber == lastPage.pageNumber()) {
            entry.firstItemID = lastPage.firstItemID();
            entry.lastItemID = lastPage.lastItemID();
            return;
        }
        _entries.pop_back();
    }
}

std::optional<PageIndexEntry> PageIndex::findForward(uint64_t id) {
    MutexLock lock(_mutex);
    for (const PageIndexEntry& entry : _entries) {
        // The scan is linear and returns the first match as a copy that stays valid after the lock
        // is released.
        if (entry.lastItemID >= id) return entry;
    }
    return std::nullopt;
}

std::optional<PageIndexEntry> PageIndex::findBackward(uint64_t id) {
    MutexLock lock(_mutex);
    for (auto entry = _entries.rbegin(); entry != _entries.rend(); ++entry) {
        if (entry->firstItemID <= id) return *entry;
    }
    return std::nullopt;
}

std::vector<PageIndexEntry> PageIndex::entries() {
    MutexLock lock(_mutex);
    return std::vector<PageIndexEntry>(_entries.begin(), _entries.end());
}

}  // namespace vorlan
