/*
 * Takes one page out of the free pages; applied once the allocator no longer reports it free.
 */
#include "vorlan/transaction/ExtractFreePageTransactionLog.h"

#include "foundation/IFormatable.h"
#include "vorlan/IFreePageAllocator.h"

namespace vorlan {

int ExtractFreePageTransactionLog::toString(IFormatable& out) const {
    return out.format("ExtractFreePage %u", pageNumber());
}

bool ExtractFreePageTransactionLog::isApplied() {
    return !allocator().isFree(pageNumber());
}

}  // namespace vorlan
