/*
 * Writes the spilled payload's rest from the page's index-data start, then sets the first record
 * offset just past it.
 */
#include "vorlan/records/OverflowRemainingWriter.h"

#include "vorlan/pager/Page.h"
#include "vorlan/records/IRecordable.h"

namespace vorlan {

void OverflowRemainingWriter::run(Page& page) {
    DirtyMaskingBuffer& buffer = page.buffer();
    buffer.setPosition(Page::IndexData);
    _record.writePayload(buffer, _from, _length);
    page.setFirstItemOffset(buffer.position());
}

}  // namespace vorlan
