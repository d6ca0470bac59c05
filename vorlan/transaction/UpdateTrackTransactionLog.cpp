/*
 * Holds the fields shared by the first-end and last-end records. It reads the type's current entry
 * under the super block's lock, decodes and encodes the 20-byte payload, and gives the text form.
 * It also holds the super block commit that the subclasses call after each change. Subclass
 * constructors take the previous end from currentFirst or currentLast, which give 0 and 0 when the
 * type has no entry.
 */
#include "vorlan/transaction/UpdateTrackTransactionLog.h"

#include "foundation/Buffer.h"
#include "foundation/FormatableBuffer.h"
#include "vorlan/Storage.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

UpdateTrackTransactionLog::UpdateTrackTransactionLog(uint16_t kind, Storage& storage, const PageType& type,
                                                     End previous, End next)
    : TransactionLog(kind, storage),
      _type(type),
      _previousPage(previous.page),
      _previousChecksum(previous.checksum),
      _newPage(next.page),
      _newChecksum(next.checksum) {}

std::optional<TrackListItem> UpdateTrackTransactionLog::currentEntry(Storage& storage, const PageType& type) {
    SuperBlock& superBlock = storage.superBlock();
    // find and item under one lock, so that the index still names the entry.
    MutexLock lock(superBlock.mutex());
    const int index = superBlock.find(type);
    if (index < 0) return std::nullopt;
    return superBlock.item(static_cast<uint32_t>(index));
}

UpdateTrackTransactionLog::End UpdateTrackTransactionLog::currentFirst(Storage& storage,
                                                                       const PageType& type) {
    const std::optional<TrackListItem> entry = currentEntry(storage, type);
    // With no entry the end is 0 and 0, which rollback takes as a sign to remove the entry.
    return entry ? End{entry->firstPage(), entry->firstPageChecksum()} : End{};
}

UpdateTrackTransactionLog::End UpdateTrackTransactionLog::currentLast(Storage& storage,
                                                                      const PageType& type) {
    const std::optional<TrackListItem> entry = currentEntry(storage, type);
    return entry ? End{entry->lastPage(), entry->lastPageChecksum()} : End{};
}

void UpdateTrackTransactionLog::readPayload(Buffer& buffer, unsigned offset) {
    PageType type;
    type.read(buffer, offset);
    // Offsets follow the payload: type at 0, previous page at 4, previous checksum at 8, new page
    // at 12, new checksum at 16.
    const uint32_t previousPage = buffer.getUInt32(offset + 4);
    const uint32_t previousChecksum = buffer.getUInt32(offset + 8);
    const uint32_t newPage = buffer.getUInt32(offset + 12);
    const uint32_t newChecksum = buffer.getUInt32(offset + 16);
    // The track list must only ever name pages of this storage; 0 is "no previous end".
    if (previousPage != 0) requirePage(previousPage);
    // The new end has no "none" value, so 0 is rejected here along with pages past the page count.
    requirePage(newPage);
    // Fields are set only after every value was read and checked, so a failing decode leaves the
    // record as it was.
    _type = type;
    _previousPage = previousPage;
    _previousChecksum = previousChecksum;
    _newPage = newPage;
    _newChecksum = newChecksum;
}

void UpdateTrackTransactionLog::writePayload(Buffer& buffer) const {
    // Checked first, so no byte is written when the 20 bytes do not fit.
    requireBytes(buffer, buffer.position(), PayloadSize);
    _type.write(buffer);
    buffer.putNextUInt32(_previousPage);
    buffer.putNextUInt32(_previousChecksum);
    buffer.putNextUInt32(_newPage);
    buffer.putNextUInt32(_newChecksum);
}

int UpdateTrackTransactionLog::format(IFormatable& out, const char* name) const {
    // The type as text: a type with a NUL byte ("BAD") ends there.
    FormatableBuffer<17> type;
    _type.toString(type);
    return out.format("%s %s %u:%u, prev %u:%u", name, type.text(), _newPage, _newChecksum, _previousPage,
                      _previousChecksum);
}

void UpdateTrackTransactionLog::commitSuperBlock() {
    storage().superBlock().commit();
}

}  // namespace vorlan
