/*
 * Shared part of the kind 2 and 3 records, which move one page into or out of the free pages. take
 * and give change the allocator and commit it right away, so each record's effect is persisted on
 * its own before the next record runs.
 */
#include "vorlan/transaction/FreePageTransactionLog.h"

#include "foundation/Buffer.h"
#include "vorlan/IFreePageAllocator.h"
#include "vorlan/Storage.h"

namespace vorlan {

FreePageTransactionLog::FreePageTransactionLog(uint16_t kind, Storage& storage, uint32_t pageNumber)
    : TransactionLog(kind, storage), _pageNumber(pageNumber), _allocator(storage.freePageAllocator()) {}

void FreePageTransactionLog::readPayload(Buffer& buffer, unsigned offset) {
    const uint32_t pageNumber = buffer.getUInt32(offset);
    // A page outside the storage would enter the allocator's lists and be handed out later.
    requirePage(pageNumber);
    _pageNumber = pageNumber;
}

void FreePageTransactionLog::writePayload(Buffer& buffer) const {
    buffer.putNextUInt32(_pageNumber);
}

void FreePageTransactionLog::take() {
    _allocator.extract(_pageNumber);
    _allocator.commit();
}

void FreePageTransactionLog::give() {
    _allocator.free(_pageNumber);
    _allocator.commit();
}

}  // namespace vorlan
