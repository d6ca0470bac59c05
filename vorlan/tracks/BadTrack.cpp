#include "vorlan/tracks/BadTrack.h"

#include "foundation/VorlanException.h"
#include "vorlan/pager/Page.h"

namespace vorlan {

void BadTrack::init(Storage* storage, bool writable, uint32_t pageNumber) {
    _hasPage = false;
    Track::init(storage, writable, pageNumber);
    if (pageNumber == 0) return;
    _hasPage = true;
    // Track::init left the position after the last record (at the data area's start for a page
    // loaded read-only, which would hide a full page): count from the header instead.
    const Page& page = *currentPage();
    const uint64_t used =
        page.itemCount() == 0 ? Page::IndexData : uint64_t{page.lastItemOffset()} + RecordSize;
    const uint64_t limit = page.buffer().limit();
    if (used > limit || limit - used < RecordSize) THROW_VORLAN(VorlanError::BadPageFull);
}

bool BadTrack::close(bool flush) {
    _hasPage = false;
    return Track::close(flush);
}

}  // namespace vorlan
