// The 8-byte encoding of a PagePosition inside a record: the page number, then the offset, each
// an unsigned 32-bit integer in the buffer's byte order.
#pragma once

#include <cstdint>

#include "foundation/Buffer.h"
#include "vorlan/pager/PagePosition.h"

namespace vorlan {

struct PositionField {
    static constexpr uint32_t Size = 8;

    static PagePosition read(const Buffer& buffer, uint32_t offset) {
        return PagePosition(buffer.getUInt32(offset), buffer.getUInt32(offset + 4));
    }

    static void write(Buffer& buffer, uint32_t offset, const PagePosition& position) {
        buffer.putUInt32(offset, position.pageNumber());
        buffer.putUInt32(offset + 4, position.offset());
    }
};

}  // namespace vorlan
