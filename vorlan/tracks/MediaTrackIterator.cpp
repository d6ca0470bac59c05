#include "vorlan/tracks/MediaTrackIterator.h"

#include <algorithm>

#include "foundation/Exception.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/records/MediaElement.h"

namespace vorlan {

MediaTrackIterator::MediaTrackIterator(Storage& storage, const PageType& type)
    : TrackIterator(storage, type) {}

uint32_t MediaTrackIterator::forwardStepSize() {
    if (_cachedSize == 0) {
        MediaElement record;
        // A header that cannot be read gives no step: the walk ends there.
        if (!read(record)) return 0;
    }
    return _cachedSize;
}

bool MediaTrackIterator::first() {
    _cachedSize = 0;
    return TrackIterator::first();
}

bool MediaTrackIterator::last() {
    _cachedSize = 0;
    return TrackIterator::last();
}

bool MediaTrackIterator::seek(const PagePosition& at) {
    _cachedSize = 0;
    return TrackIterator::seek(at);
}

bool MediaTrackIterator::next() {
    if (!isValid()) return false;
    if (position().offset() >= page().lastItemOffset()) {
        _cachedSize = 0;
        return moveToNeighbour(true);
    }
    const uint32_t step = forwardStepSize();
    _cachedSize = 0;
    // No step, or one that leaves the page's records (a damaged size), ends the walk.
    const uint64_t target = static_cast<uint64_t>(_position.offset()) + step;
    if (step == 0 || target > page().lastItemOffset()) {
        _position = PagePosition();
        return false;
    }
    _position.set(_position.pageNumber(), static_cast<uint32_t>(target));
    return isValid();
}

bool MediaTrackIterator::read(IRecordable& into) {
    if (!TrackIterator::read(into)) return false;
    _cachedSize = into.size();
    return true;
}

bool MediaTrackIterator::readPayload(const MediaElement& header, std::vector<uint8_t>& out) {
    out.clear();
    if (!isValid()) return false;
    const uint32_t total = header.payloadSize();
    const uint64_t start = static_cast<uint64_t>(_position.offset()) + header.headerSize();
    const uint32_t pageSize = _storage.superBlock().pageSize();
    if (start > pageSize) return false;
    const uint32_t here = static_cast<uint32_t>(std::min<uint64_t>(total, pageSize - start));
    // A payload runs on into one following page at most: a size beyond what the two hold is
    // damage, not a reason to allocate it.
    if (uint64_t{total} - here > pageSize - Page::IndexData) return false;
    try {
        out.resize(total);
        DirtyMaskingBuffer& buffer = page().buffer();
        buffer.setPosition(static_cast<uint32_t>(start));
        header.readPayload(buffer, 0, here, out.data());
        if (here == total) return true;
        // The rest sits at the start of the next page's data area, ahead of that page's records.
        Page next(&_storage.superBlock(), &_storage.pageCache());
        ChainCursor cursor(_storage.superBlock(), type());
        if (cursor.step(page(), next, ChainCursor::Direction::Forward, ChainCursor::Load::Whole, true) !=
                ChainCursor::Outcome::Moved ||
            static_cast<uint64_t>(Page::IndexData) + (total - here) > next.firstItemOffset()) {
            out.clear();
            return false;
        }
        next.buffer().setPosition(Page::IndexData);
        header.readPayload(next.buffer(), here, total - here, out.data() + here);
        return true;
    } catch (const Exception&) {
        out.clear();
        return false;
    }
}

}  // namespace vorlan
