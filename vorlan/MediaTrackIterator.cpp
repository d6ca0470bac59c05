#include "vorlan/MediaTrackIterator.h"

#include "vorlan/MediaElement.h"
#include "vorlan/pager/Page.h"

namespace vorlan {

MediaTrackIterator::MediaTrackIterator(Storage& storage) : TrackIterator(storage, PageType::Media) {}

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
        return moveToPage(page().next(), true) && isValid();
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

}  // namespace vorlan
