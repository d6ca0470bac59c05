/*
 * Puts a run of pages back into the free pages. A decoded record is checked against the storage
 * before its fields are taken; execute hands the whole range to the allocator at once, while
 * isApplied and rollback walk it page by page.
 */
#include "vorlan/transaction/AppendFreePageIntervalTransactionLog.h"

#include "foundation/Buffer.h"
#include "foundation/IFormatable.h"
#include "foundation/VorlanException.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/Storage.h"

namespace vorlan {

AppendFreePageIntervalTransactionLog::AppendFreePageIntervalTransactionLog(Storage& storage)
    : AppendFreePageIntervalTransactionLog(storage, 0, 0) {}

AppendFreePageIntervalTransactionLog::AppendFreePageIntervalTransactionLog(Storage& storage,
                                                                           uint32_t firstPage,
                                                                           uint32_t lastPage)
    : TransactionLog(Kind, storage),
      _firstPage(firstPage),
      _lastPage(lastPage),
      _allocator(storage.freePageAllocator()) {}

int AppendFreePageIntervalTransactionLog::toString(IFormatable& out) const {
    return out.format("AppendFreePageInterval %u~%u", _firstPage, _lastPage);
}

void AppendFreePageIntervalTransactionLog::readPayload(Buffer& buffer, unsigned offset) {
    const uint32_t firstPage = buffer.getUInt32(offset);
    const uint32_t lastPage = buffer.getUInt32(offset + 4);
    // Bounds the walks over the interval by the storage: an interval of billions of pages read
    // from a damaged journal must not keep the replay busy.
    requirePage(firstPage);
    requirePage(lastPage);
    // A reversed interval is refused as a damaged journal.
    if (lastPage < firstPage) THROW_VORLAN(VorlanError::JournalError);
    // Assigned only after every check, so a refused payload leaves the record unchanged.
    _firstPage = firstPage;
    _lastPage = lastPage;
}

void AppendFreePageIntervalTransactionLog::writePayload(Buffer& buffer) const {
    // Space for both numbers is checked before either is written.
    requireBytes(buffer, buffer.position(), PayloadSize);
    buffer.putNextUInt32(_firstPage);
    buffer.putNextUInt32(_lastPage);
}

bool AppendFreePageIntervalTransactionLog::isApplied() {
    // 64-bit, so that an interval ending at the highest page number still ends.
    for (uint64_t page = _firstPage; page <= _lastPage; ++page) {
        if (!_allocator.consumable(static_cast<uint32_t>(page))) return false;
    }
    return true;
}

void AppendFreePageIntervalTransactionLog::execute() {
    // One call for the whole interval, then the allocator persists it.
    _allocator.freeRange(_firstPage, _lastPage);
    _allocator.commit();
}

void AppendFreePageIntervalTransactionLog::rollback() {
    // The 64-bit counter for the same reason as in isApplied.
    for (uint64_t page = _firstPage; page <= _lastPage; ++page)
        _allocator.extract(static_cast<uint32_t>(page));
    _allocator.commit();
}

}  // namespace vorlan
