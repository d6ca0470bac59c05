/*
 * Frames a record in the journal: the 16-bit kind, then the payload that the subclass encodes.
 * Reading checks the kind before anything is decoded. Writing checks that the whole record fits
 * before any byte is put. The per-kind work is left to readPayload and writePayload.
 */
#include "vorlan/transaction/TransactionLog.h"

#include "foundation/Buffer.h"
#include "foundation/VorlanException.h"
#include "vorlan/Storage.h"

namespace vorlan {

unsigned TransactionLog::size() const {
    // A 20-byte payload makes a 22-byte record.
    return payloadSize() + KindSize;
}

void TransactionLog::read(Buffer& buffer, unsigned offset) {
    requireBytes(buffer, offset, size());
    // A record of another kind would be decoded as this one's fields.
    if (buffer.getUInt16(offset) != _kind) THROW_VORLAN(VorlanError::JournalError);
    readPayload(buffer, offset + KindSize);
}

void TransactionLog::read(Buffer& buffer) {
    const unsigned offset = buffer.position();
    read(buffer, offset);
    // The cursor moves past the record only after the decode succeeded; an exception leaves it at
    // the record's start.
    buffer.setPosition(offset + size());
}

void TransactionLog::write(Buffer& buffer, unsigned offset) const {
    const uint32_t saved = buffer.position();
    requireBytes(buffer, offset, size());
    buffer.setPosition(offset);
    write(buffer);
    // The cursor is put back, so writing at an offset leaves the caller's position as it was.
    buffer.setPosition(saved);
}

void TransactionLog::write(Buffer& buffer) const {
    requireBytes(buffer, buffer.position(), size());
    buffer.putNextUInt16(_kind);
    writePayload(buffer);
}

void TransactionLog::requireBytes(const Buffer& buffer, unsigned offset, unsigned length) {
    // Only the range check of at is wanted; its result is dropped.
    buffer.at(offset, length);
}

void TransactionLog::requirePage(uint32_t page) const {
    // Page 0 is rejected, since the track list uses 0 for no page.
    if (page == 0 || page > _storage.superBlock().pageCount()) THROW_VORLAN(VorlanError::JournalError);
}

}  // namespace vorlan
