/*
 * Gives one page back to the free pages; applied once the allocator reports the page free.
 */
#include "vorlan/transaction/AppendFreePageTransactionLog.h"

#include "foundation/IFormatable.h"
#include "vorlan/IFreePageAllocator.h"

namespace vorlan {

int AppendFreePageTransactionLog::toString(IFormatable& out) const {
    return out.format("AppendFreePage %u", pageNumber());
}

bool AppendFreePageTransactionLog::isApplied() {
    return allocator().isFree(pageNumber());
}

}  // namespace vorlan
