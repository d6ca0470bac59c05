/*
 * Wraps Buffer so that each successful write or fill also sets the mask bits of the units it
 * covers; the unit size is fixed by init.
 */
#include "vorlan/pager/DirtyMaskingBuffer.h"

namespace vorlan {

void DirtyMaskingBuffer::init(void* data, uint32_t size, uint32_t byteOrder, uint32_t maskBytes,
                              uint32_t unitSize) {
    Buffer::init(data, size, byteOrder);
    _mask.resize(maskBytes);
    // 524288 bytes with 16 mask bytes give 128 bits of 4096 bytes each; a result of 0 falls back
    // to 1.
    if (unitSize == 0 && maskBytes != 0) unitSize = size / (maskBytes * 8);
    _unitSize = unitSize != 0 ? unitSize : 1;
}

void DirtyMaskingBuffer::mark(uint32_t offset, uint32_t length) {
    if (length == 0) return;
    // Offset 4000, length 200, unit 4096: bits 0 to 1, because the last byte, 4199, lies in unit
    // 1.
    _mask.set(offset / _unitSize, (offset + length - 1) / _unitSize);
}

void DirtyMaskingBuffer::write(uint32_t offset, const void* source, uint32_t length) {
    Buffer::write(offset, source, length);  // range-checked first: nothing is marked for a bad write
    mark(offset, length);
}

void DirtyMaskingBuffer::fill(uint32_t offset, uint8_t value, uint32_t length) {
    Buffer::fill(offset, value, length);
    mark(offset, length);
}

}  // namespace vorlan
