/*
 * Encodes and decodes one track-list entry at a byte offset of a Buffer. The page type is read or
 * written at the offset itself, then five 32-bit words follow at offset + 4, + 8, + 12, + 16 and +
 * 20: flags, first page, last page and the two page checksums, 24 bytes in all.
 */
#include "vorlan/pager/TrackListItem.h"

#include "foundation/Buffer.h"

namespace vorlan {

void TrackListItem::read(Buffer& buffer, uint32_t offset) {
    _type.read(buffer, offset);
    _flags = buffer.getUInt32(offset + 4);
    _firstPage = buffer.getUInt32(offset + 8);
    _lastPage = buffer.getUInt32(offset + 12);
    _firstPageChecksum = buffer.getUInt32(offset + 16);
    _lastPageChecksum = buffer.getUInt32(offset + 20);
}

void TrackListItem::write(Buffer& buffer, uint32_t offset) const {
    _type.write(buffer, offset);
    buffer.putUInt32(offset + 4, _flags);
    buffer.putUInt32(offset + 8, _firstPage);
    buffer.putUInt32(offset + 12, _lastPage);
    buffer.putUInt32(offset + 16, _firstPageChecksum);
    buffer.putUInt32(offset + 20, _lastPageChecksum);
}

}  // namespace vorlan
