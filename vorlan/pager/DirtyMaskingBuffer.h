// A Buffer that remembers which units (sectors) were written, so that flushing writes only those.
// write and fill mark every unit their byte range touches; put and fillNext go through them.
#pragma once

#include <cstdint>

#include "foundation/Buffer.h"
#include "vorlan/pager/DirtyMask.h"

namespace vorlan {

class DirtyMaskingBuffer : public Buffer {
public:
    // `maskBytes` bytes of mask cover the buffer; one bit stands for size / (maskBytes * 8) bytes
    // unless `unitSize` names the unit (a sector) explicitly. The mask starts clear.
    void init(void* data, uint32_t size, uint32_t byteOrder, uint32_t maskBytes, uint32_t unitSize = 0);
    using Buffer::init;

    void write(uint32_t offset, const void* source, uint32_t length) override;
    void fill(uint32_t offset, uint8_t value, uint32_t length) override;

    DirtyMask& mask() { return _mask; }
    const DirtyMask& mask() const { return _mask; }
    uint32_t unitSize() const { return _unitSize; }

private:
    void mark(uint32_t offset, uint32_t length);

    DirtyMask _mask;
    uint32_t _unitSize = 0;
};

}  // namespace vorlan
