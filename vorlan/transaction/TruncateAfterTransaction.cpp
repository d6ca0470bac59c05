/*
 * Builds the truncation's records in commit order: the extraction of the new last page if the
 * allocator still lists it as consumable, the track list's new last end, the freeing of each
 * interval after it, then the write of the page.
 */
#include "vorlan/transaction/TruncateAfterTransaction.h"

#include <memory>

#include "vorlan/IFreePageAllocator.h"
#include "vorlan/Storage.h"
#include "vorlan/pager/Page.h"
#include "vorlan/transaction/ExtractFreePageTransactionLog.h"
#include "vorlan/transaction/FlushPageTransactionLog.h"
#include "vorlan/transaction/UpdateTrackLastTransactionLog.h"

namespace vorlan {

TruncateAfterTransaction::TruncateAfterTransaction(Storage& storage, const FreePageIntervalList& intervals,
                                                   Page* page)
    : Transaction(storage) {
    const uint32_t pageNumber = page->pageNumber();
    // Whether to extract is decided from the allocator's state when the transaction is built, not
    // when it commits.
    if (storage.freePageAllocator().consumable(pageNumber)) {
        add(std::make_unique<ExtractFreePageTransactionLog>(storage, pageNumber));
    }
    add(std::make_unique<UpdateTrackLastTransactionLog>(storage, page->type(), pageNumber, page->checksum()));
    addFreedPages(intervals);
    add(std::make_unique<FlushPageTransactionLog>(storage, page, false, false));
}

}  // namespace vorlan
