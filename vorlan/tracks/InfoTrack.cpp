/*
 * Keeps the info track's key-value map in step with its pages. init fills a local map from the
 * chain's earlier pages and then the current page, each through readRecords, so a later record of
 * a key replaces an earlier one, and only then swaps the map in under _mutex. set asks the map
 * whether the current page may hold the key, then rewrites that record in place under the page
 * mutex or appends one, and afterwards stores the cut key and value in the map. value and map read
 * only the map, never the pages.
 */
#include "vorlan/tracks/InfoTrack.h"

#include <algorithm>
#include <mutex>

#include "foundation/FormatableBuffer.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/ChainCursor.h"
#include "vorlan/pager/Page.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

void InfoTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    Track::init(storage, writable, pageNumber);
    std::map<std::string, std::string> loaded;
    if (pageNumber != 0) {
        readEarlierPages(pageNumber, loaded);
        readRecords(*currentPage(), loaded);
    }
    // The lock is held only for the swap, so readers never wait on page reads and never see a
    // half-built map.
    MutexLock lock(_mutex);
    _map = std::move(loaded);
}

bool InfoTrack::close(bool flush) {
    {
        MutexLock lock(_mutex);
        _map.clear();
    }
    return Track::close(flush);
}

void InfoTrack::write(PagePosition& out, IRecordable&) {
    out = PagePosition();
}

void InfoTrack::readRecords(Page& page, std::map<std::string, std::string>& into) {
    // Appends only ever go to the end, so the records fill the data area from its start.
    const uint32_t count = page.itemCount();
    // Example with 64-byte records: a count of 3 needs the last record at IndexData + 128; a count
    // of 0 needs only the first offset at IndexData.
    const bool valid =
        page.itemSize() == InfoElement::Size && count <= page.capacity() &&
        page.firstItemOffset() == Page::IndexData &&
        (count == 0 || page.lastItemOffset() == Page::IndexData + (count - 1) * InfoElement::Size);
    if (!valid) {
        FormatableBuffer<256> what(
            "track INFO, page %u: the header announces %u records of %u bytes from %u to %u",
            page.pageNumber(), count, page.itemSize(), page.firstItemOffset(), page.lastItemOffset());
        trace("InfoTrack: %s\n", what.text());
        THROW_VORLAN_DETAIL(VorlanError::StorageCorrupted, what.text());
    }
    InfoElement record;
    for (uint32_t i = 0; i < count; ++i) {
        record.read(page.buffer(), Page::IndexData + i * InfoElement::Size);
        into[record.key()] = record.value();
    }
}

void InfoTrack::readEarlierPages(uint32_t pageNumber, std::map<std::string, std::string>& into) {
    const std::optional<TrackListItem> item = _storage->trackRegistry().find(type());
    // With no listed entry, or a chain that starts at the current page, there is nothing earlier
    // to read.
    if (!item || item->firstPage() == pageNumber) return;
    Page& page = overwritePage();
    // The cursor ends the walk at a page that does not continue the chain, and bounds it.
    ChainCursor cursor(_storage->superBlock(), type());
    ChainCursor::Outcome outcome =
        cursor.enter(page, item->firstPage(), item->firstPageChecksum(), ChainCursor::Load::Whole, true);
    try {
        while (outcome == ChainCursor::Outcome::Moved) {
            readRecords(page, into);
            // The current page is left for init to read afterwards, so its records win over these.
            if (page.next() == pageNumber) break;
            outcome = cursor.step(page, ChainCursor::Direction::Forward);
        }
    } catch (const Exception& e) {
        // The current page is read all the same: it holds every key set since it began.
        trace("InfoTrack: page #%u cannot be read: %s\n", page.pageNumber(), e.message());
    }
    if (outcome != ChainCursor::Outcome::Moved && outcome != ChainCursor::Outcome::End)
        trace("InfoTrack: page #%u does not continue the chain (%s); its keys are not read\n",
              cursor.lastLink().to, ChainCursor::describe(outcome));
    page.release();
}

std::optional<uint32_t> InfoTrack::findInCurrentPage(const char* key) {
    Page& page = *currentPage();
    if (page.pageNumber() == 0) return std::nullopt;
    // Clamped so that a header count larger than the capacity cannot read past the data area.
    const uint32_t count = std::min(page.itemCount(), page.capacity());
    InfoElement record;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = Page::IndexData + i * InfoElement::Size;
        record.read(page.buffer(), offset);
        if (std::string_view(record.key()) == key) return offset;
    }
    return std::nullopt;
}

void InfoTrack::append(const InfoElement& record) {
    Page* page = _current;
    // appendPage hands the new page over locked.
    if (freeBytes() < InfoElement::Size) {
        page = appendPage(nullptr);
    } else {
        page->mutex().lock();
    }
    // Adopts the lock taken on either path, so the page is unlocked when append returns.
    std::unique_lock<Mutex> pageLock(page->mutex(), std::adopt_lock);
    DirtyMaskingBuffer& buffer = page->buffer();
    const uint32_t at = buffer.position();
    record.write(buffer, at);
    buffer.setPosition(at + InfoElement::Size);
    page->setItemCount(page->itemCount() + 1);
    // The last offset is the new record's start, which is what readRecords checks against the
    // count.
    page->setLastItemOffset(at);
}

void InfoTrack::set(std::string_view key, std::string_view value) {
    if (!_writable || _storage == nullptr || _current == nullptr) THROW_VORLAN(VorlanError::WriteError);
    const InfoElement record(key, value);
    bool known = false;
    {
        MutexLock lock(_mutex);
        known = _map.contains(record.key());
    }
    // A key the map lacks cannot be on the current page, so the scan is skipped; _mutex is not
    // held while the page's mutex is taken.
    const std::optional<uint32_t> at = known ? findInCurrentPage(record.key()) : std::nullopt;
    if (at) {
        MutexLock pageLock(_current->mutex());
        record.write(_current->buffer(), *at);
    } else {
        // A key only an earlier page holds gets a record here too: init reads the chain in
        // order, so this one wins.
        append(record);
    }
    MutexLock lock(_mutex);
    _map[record.key()] = record.value();
}

std::optional<std::string> InfoTrack::value(std::string_view key) {
    // The probe cuts the key as set did, so a longer key finds the value stored under its first 31
    // characters.
    const InfoElement probe(key, "");
    MutexLock lock(_mutex);
    const auto found = _map.find(probe.key());
    if (found == _map.end()) return std::nullopt;
    return found->second;
}

std::map<std::string, std::string> InfoTrack::map() {
    MutexLock lock(_mutex);
    return _map;
}

}  // namespace vorlan
