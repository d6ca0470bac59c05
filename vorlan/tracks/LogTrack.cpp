/*
 * Runs the log track's single ring page. init makes the CircularPage objects once per storage and
 * loads the given page through loadRing, which checks the header with checkRing and takes the
 * counter from the newest record, falling back to the track list's last page. log creates a page
 * on first use, then writes a message chunk by chunk under the page mutex, evicting the oldest
 * record whenever the ring is full. messages and readMessages walk the ring oldest first and join
 * consecutive chunks of one number.
 */
#include "vorlan/tracks/LogTrack.h"

#include <algorithm>
#include <memory>

#include "foundation/FormatableBuffer.h"
#include "foundation/LogLevel.h"
#include "foundation/Trace.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/CircularPage.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

void LogTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    releaseAll();
    // The page objects are made anew only for a different storage or when none exist yet;
    // otherwise the released ones are reused.
    if (_storage != storage || !_pages[0]) {
        _storage = storage;
        for (auto& page : _pages)
            page = std::make_unique<CircularPage>(&storage->superBlock(), &storage->pageCache());
    }
    _current = _pages[0].get();
    _writable = writable;
    _cursor = PagePosition();
    _messageCounter = 0;
    _initialised = true;
    if (pageNumber == 0) return;

    std::string failure;
    if (loadRing(pageNumber, failure)) {
        // Only to the trace: the log track logs nothing into the storage log.
        trace("Track::init() %s page#=%u last_offset=%u type=LOG \n", writable ? "WRITE" : "READ", pageNumber,
              ring().lastItemOffset());
        return;
    }
    FormatableBuffer<64> what("page %u header load fail", pageNumber);
    FormatableBuffer<256> line("%s %s", failure.c_str(), what.text());
    const std::optional<TrackListItem> listed = storage->trackRegistry().find(type());
    std::string again;
    // The retry uses the page the track list names; when it loads, the first failure is written
    // into the recovered ring if the track is writable.
    if (listed && listed->lastPage() != 0 && loadRing(listed->lastPage(), again)) {
        trace("<VORLAN LOG: %s>\n", line.text());
        if (_writable) log(LogLevel::Warn, line.text());
        return;
    }
    trace("LogTrack: %s; the log keeps no messages\n", line.text());
}

bool LogTrack::loadRing(uint32_t pageNumber, std::string& failure) {
    CircularPage& page = ring();
    try {
        page.load(pageNumber, !_writable);
        if (page.type() != type()) THROW_VORLAN(VorlanError::PageLoadError);
        checkRing(page);
        _messageCounter = 0;
        if (page.itemCount() != 0) {
            LogElement newest;
            // offsetOf(count - 1) is the newest record, so the counter resumes from its number; an
            // empty ring leaves it at 0.
            newest.read(page.buffer(), page.offsetOf(page.itemCount() - 1));
            _messageCounter = newest.messageNumber();
        }
        return true;
    } catch (const Exception& e) {
        failure = FormatableBuffer<256>("[%s] %s", e.name(), e.message()).text();
        page.release();
        return false;
    }
}

bool LogTrack::close(bool flush) {
    _initialised = false;
    _messageCounter = 0;
    return Track::close(flush);
}

void LogTrack::write(PagePosition& out, IRecordable&) {
    out = PagePosition();
}

bool LogTrack::hasPage() const {
    return _current != nullptr && _current->pageNumber() != 0;
}

CircularPage& LogTrack::ring() const {
    return static_cast<CircularPage&>(*_current);
}

void LogTrack::checkRing(CircularPage& page) {
    const uint32_t count = page.itemCount();
    const uint32_t first = page.firstItemOffset();
    const uint32_t last = page.lastItemOffset();
    const uint32_t slots = page.capacity();
    // Accepts only the start of a slot: IndexData + k * LogElement::Size with k below the
    // capacity.
    const auto isSlot = [&](uint32_t offset) {
        return offset >= Page::IndexData && (offset - Page::IndexData) % LogElement::Size == 0 &&
               (offset - Page::IndexData) / LogElement::Size < slots;
    };
    // The next record goes where the oldest is once the ring is full.
    const bool valid = page.itemSize() == LogElement::Size && slots != 0 && count <= slots && isSlot(first) &&
                       isSlot(last) && page.offsetOf(count) == last;
    // Example with 10 slots: 3 records with the oldest in slot 8 fill slots 8, 9 and 0, so the
    // next record must go to slot 1.
    if (!valid) {
        trace("LogTrack: page #%u announces %u records of %u bytes, oldest at %u, next at %u\n",
              page.pageNumber(), count, page.itemSize(), first, last);
        THROW_VORLAN(VorlanError::StorageCorrupted);
    }
}

void LogTrack::log(uint16_t kind, std::string_view text) {
    if (!_writable || _storage == nullptr || _current == nullptr) THROW_VORLAN(VorlanError::WriteError);
    const DateTime now = _storage->clock().now();
    if (!hasPage()) {
        // A page of its own, first and last of the chain, named in the track list.
        Page* created = appendPage(nullptr);
        // appendPage hands the page over locked; it is unlocked here because the ring's mutex is
        // taken again below.
        created->mutex().unlock();
    }
    // The counter moves on even for an empty text, which writes no record.
    ++_messageCounter;
    CircularPage& page = ring();
    MutexLock lock(page.mutex());
    // Chunks beyond what the ring holds would only overwrite the message's own start.
    const size_t kept = std::min<size_t>(text.size(), size_t{page.capacity()} * ChunkLength);
    LogElement record;
    record.setMessageNumber(_messageCounter);
    record.setDateTime(now);
    record.setKind(kind);
    uint16_t chunk = 0;
    for (size_t from = 0; from < kept; from += ChunkLength, ++chunk) {
        if (page.itemCount() >= page.capacity()) {
            // A one-slot ring is emptied and both offsets point back at its only slot, which the
            // record below then fills.
            if (page.itemCount() == 1) {
                page.setItemCount(0);
                page.setFirstItemOffset(Page::IndexData);
                page.setLastItemOffset(Page::IndexData);
            } else {
                // Example with 4 full slots, oldest at A: first moves to B, the chunk is written
                // into A's slot, and last moves on to B, equal to first again.
                page.setFirstItemOffset(page.nextOffset(page.firstItemOffset()));
                page.setItemCount(page.itemCount() - 1);
            }
        }
        record.setChunkIndex(chunk);
        record.setText(text.substr(from, ChunkLength));
        const uint32_t at = page.lastItemOffset();
        record.write(page.buffer(), at);
        page.setLastItemOffset(page.nextOffset(at));
        page.setItemCount(page.itemCount() + 1);
    }
}

std::vector<LogTrack::Message> LogTrack::messages() {
    if (!hasPage()) return {};
    CircularPage& page = ring();
    MutexLock lock(page.mutex());
    return readMessages(page);
}

std::vector<LogTrack::Message> LogTrack::readMessages(CircularPage& page) {
    checkRing(page);
    std::vector<Message> messages;
    LogElement record;
    uint16_t lastChunk = 0;
    for (uint32_t i = 0; i < page.itemCount(); ++i) {
        record.read(page.buffer(), page.offsetOf(i));
        // A record joins the previous message only when the number matches and its chunk index is
        // one more; otherwise it starts a new one. Example: chunks (5,2), (5,3), (6,0) give
        // message 5 from chunks 2 and 3, then message 6.
        const bool continues = !messages.empty() && messages.back().number == record.messageNumber() &&
                               record.chunkIndex() == lastChunk + 1;
        if (!continues) {
            messages.push_back(Message{record.messageNumber(), record.dateTime(), record.kind(), {}});
        }
        messages.back().text += record.text();
        lastChunk = record.chunkIndex();
    }
    return messages;
}

}  // namespace vorlan
