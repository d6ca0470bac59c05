/*
 * Builds the records for overwriting a track from a page, optionally flushing it.
 */
#include "vorlan/transaction/OverwriteTransaction.h"

#include <memory>

#include "vorlan/FreePageIntervalList.h"
#include "vorlan/pager/Page.h"
#include "vorlan/transaction/FlushPageTransactionLog.h"
#include "vorlan/transaction/UpdateTrackFirstTransactionLog.h"

namespace vorlan {

OverwriteTransaction::OverwriteTransaction(Storage& storage, const FreePageIntervalList& intervals,
                                           Page* page, bool writePage, bool headerOnly)
    : Transaction(storage) {
    // When pages were freed, the track's first page moves to this page, and that record is added
    // before the freed pages are.
    if (intervals.total() > 0) {
        add(std::make_unique<UpdateTrackFirstTransactionLog>(storage, page->type(), page->pageNumber(),
                                                             page->checksum()));
        addFreedPages(intervals);
    }
    // A page without a block (number 0) has nothing to write.
    if (writePage && page->pageNumber() != 0 && page->buffer().mask().isAnySet()) {
        add(std::make_unique<FlushPageTransactionLog>(storage, page, headerOnly, false));
    }
}

}  // namespace vorlan
